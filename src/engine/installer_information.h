#pragma once

// Reading of the installer's information lines ("Property(S): SOURCELIST = /opt/quarn/host"): the
// Windows Installer adapter's plain searches, which take time in proportion to the text and no
// stack at all, whatever a package puts into its values.
#include "platform/windows_installer_messages.h"

using platform::ReportedProperty;
using platform::ValueAfterMarker;
