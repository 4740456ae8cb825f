/* The wizard module, stripped of its debugging information, as bytes of the program's read-only
   data, between quarn_wizard_image_start and quarn_wizard_image_end (embedded_wizard.cpp). */
    .section .rodata.quarn_wizard_image, "a"
    .balign 64
    .globl quarn_wizard_image_start
    .hidden quarn_wizard_image_start
    .type quarn_wizard_image_start, @object
quarn_wizard_image_start:
    .incbin QUARN_WIZARD_IMAGE
    .globl quarn_wizard_image_end
    .hidden quarn_wizard_image_end
    .type quarn_wizard_image_end, @object
quarn_wizard_image_end:
    .section .note.GNU-stack, "", @progbits
