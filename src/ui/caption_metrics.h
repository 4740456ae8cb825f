#pragma once

namespace ui {

// The sizes of the wizard's painted frame, in pixels, as both platforms' painters lay it out.
struct CaptionMetrics {
    int paddedBorder = 4;   // P
    int fixedFrame = 3;     // F
    int buttonHeight = 22;  // C: the caption is as tall as a caption button would be
    int smallIcon = 16;     // cx and cy

    int BottomBand() const { return 2 * paddedBorder + fixedFrame; }
    int CaptionBand() const { return BottomBand() + buttonHeight; }
    // Where the icon goes in the caption band, and where the title starts, icon or none.
    int IconLeft() const { return smallIcon / 2; }
    int IconTop() const { return (CaptionBand() - smallIcon / 2) / 2; }
    int TitleLeft() const { return 2 * smallIcon; }
    // Each side band, for a client area of the given width centred in the window.
    static int SideBand(int windowWidth, int clientWidth) {
        return (windowWidth - clientWidth) / 2;
    }
};

}  // namespace ui
