/* The wizard's resources, shared by the resource script and the code that loads them. */
#pragma once

#define QUARN_ICON_SETUP 109
#define QUARN_DIALOG_LICENSE 110
#define QUARN_DIALOG_PROGRESS 111
#define QUARN_ICON_HOST 112
#define QUARN_ICON_GUEST 114
#define QUARN_LICENSE_TEXT 115

#define QUARN_LICENSE_VIEW 1015
#define QUARN_ACCEPT_BOX 1002
#define QUARN_LOG_VIEW 1006
#define QUARN_PROGRESS_BAR 1014
