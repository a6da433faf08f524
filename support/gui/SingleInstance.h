// One running instance per user, display session and title: a lock named by the application
// title, the user id and the display, held by the first instance for as long as it runs, through which later starts
// ask it to come forward.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

// How ShowWindowNoAnimate shows a window.
enum class ShowCommand { Hide, Normal, Minimized, Maximized, NoActivate, Show, Restore };

// Shows the window as the command says. Window animations belong to the window manager
// here, so there is no animation setting to switch off around the call.
void ShowWindowNoAnimate(QWidget* window, ShowCommand command);

// The display session the process shows its windows on: the Wayland display under Wayland,
// else $DISPLAY without its screen number (":0.1" is ":0"); "-" without one.
std::string DisplaySessionName();
// The name of the lock: per user and display session, by title.
std::string InstanceLockName(const std::string& title);

// Takes the per-user lock of the title for this process (released when the process ends,
// also when it is killed). False when another running instance holds it. While held, the
// process answers activation requests of later starts (on the GUI thread).
bool CreateInstanceLock(const std::string& title);
// Gives up every lock this process holds.
void ReleaseInstanceLock();

// Asks the running instance of the title to come forward: it restores its windows when
// they are minimized, else shows its main window without activating it and brings its last
// active pop-up (a visible, enabled window other than the main one) to the front, or the
// main window when there is none. The arguments go along to the running instance's
// arguments handler first. True when a running instance answered.
bool ActivatePreviousInstance(const std::string& title, const std::vector<std::string>& arguments = {});

// The window that counts as the application's main window for activation (default: the
// first top-level window shown after the lock was taken).
void SetInstanceMainWindow(QWidget* window);
// Runs after this instance came forward on a later start's request (set after the lock
// is taken).
void SetInstanceActivatedHandler(std::function<void()> handler);
// Takes the arguments a later start passed along, before it is brought forward.
void SetInstanceArgumentsHandler(std::function<void(const std::vector<std::string>&)> handler);
