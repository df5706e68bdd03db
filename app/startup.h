#pragma once

class QApplication;

// The steps the program entry runs before it shows the main window.
namespace Startup {

// Lets the window grow with the desktop's display scaling (125 %, 150 %,
// 200 % ...): layout, fonts and pictures by the same factor, which stays 1
// on a 96 DPI screen. Must run before the application object is created.
void enableHighDpiScaling();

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
