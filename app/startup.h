#pragma once

class QApplication;

// The steps the program entry runs before it shows the main window.
namespace Startup {

// "Microsoft YaHei" 10 pt for every widget. Where that family is not
// installed, an installed CJK family stands in for it so Chinese text never
// shows as empty boxes.
void installApplicationFont(QApplication &app);

// Two debug lines: the TLS library's build version and whether TLS works.
void logTlsSupport();

// Puts "vorlane360.lnk" on the desktop, pointing at this executable, unless
// something already exists at that path.
void ensureDesktopShortcut();

// Registers the embedded pictures with the resource system.
void registerImages();

} // namespace Startup
