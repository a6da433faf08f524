// The one message dialog of the system, its predefined button sets and the support
// library's exception class.
//
// Errors in the support library (both halves):
//   - Routines that talk to the system (files, folders, launching programs, the drive
//     table) return a status: false, -1, an empty result. They never raise.
//   - Bad data and a stream that ends early or refuses bytes raise an exception derived
//     from std::runtime_error: DataError (here), EAssignError (Language.h), EFormReadError
//     (support/gui/forms/Form.h), platform::StreamReadError and StreamWriteError. The
//     comment of each routine says which.
//   - Misuse by the calling code (an index out of range, a name too long to store) raises
//     a std::logic_error; it is a bug and nothing catches it.
//   - A catch names the types that can arrive. Code that calls handlers of its callers
//     (language-change notifications, holder setters) takes them as able to raise any
//     std::runtime_error. Nothing here catches std::bad_alloc or uses catch (...).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The support library's own exception; the image collection raises it without a message.
class DataError : public std::runtime_error {
 public:
  explicit DataError(const std::string& message = std::string()) : std::runtime_error(message) {}
};

// Modal results of the dialog's buttons.
constexpr int32_t ModalNone = 0;
constexpr int32_t ModalOK = 1;
constexpr int32_t ModalCancel = 2;
constexpr int32_t ModalRetry = 4;
constexpr int32_t ModalYes = 6;
constexpr int32_t ModalNo = 7;

// System icons of the dialog, by their resource numbers; 0 is no icon.
constexpr int IconNone = 0;
constexpr int IconError = 32513;        // hand
constexpr int IconQuestion = 32514;     // question mark
constexpr int IconExclamation = 32515;  // exclamation mark

struct MsgButton {
  std::string Caption;  // already translated
  int32_t ModalResult = ModalNone;
};
using MsgButtons = std::vector<MsgButton>;

// Predefined sets. Their results are fixed; their captions come from the language table and
// are set again after every load of it.
extern MsgButtons BtnOK;                     // CapOK 1
extern MsgButtons BtnContinue;               // CapContinue 1
extern MsgButtons BtnOKCancel;               // CapOK 1, CapCancel 2
extern MsgButtons BtnYesNo;                  // CapYes 6, CapNo 7
extern MsgButtons BtnYesNoCancel;            // CapYes 6, CapNo 7, CapCancel 2
extern MsgButtons BtnRetryCancel;            // CapRetry 4, CapCancel 2
extern MsgButtons BtnReplaceAppendCancel;    // CapReplace 6, CapAppend 7, CapCancel 2
extern MsgButtons BtnOverwriteResumeCancel;  // CapOverwrite 4, CapResume 1, CapCancel 2
extern MsgButtons BtnOverwriteCancel;        // CapOverwrite 4, CapCancel 2
extern MsgButtons BtnRenameOverwriteCancel;  // CapRename 1, CapOverwrite 4, CapCancel 2

// Sets the captions and results of every predefined set from the language table. Registered
// with the language registry at start-up, so it runs after every load of `Language`.
void TranslateButtonCaptions();

// The message dialog: text, caption (empty: the application title), icon (0 or a number
// above), index of the default button, the buttons; returns the ModalResult of the button
// pressed (ModalCancel when the dialog is closed without one).
using MessageBoxHook = int32_t (*)(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                       const MsgButtons& buttons);

// Every message of the system goes through this variable; the GUI puts its dialog here.
// It starts as ShowConsoleDialog.
extern MessageBoxHook MessageBoxProc;

// The window-free dialog: writes caption, text and buttons to standard error and answers the
// default button (the first when the index is out of range; ModalCancel with no buttons).
int32_t ShowConsoleDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                          const MsgButtons& buttons);

// A question that does not wait: it returns at once and calls the answer later, on the
// user-interface thread, with the ModalResult of the button pressed (ModalCancel when the
// dialog is closed without one). What it returns withdraws a question still open without
// an answer. Long runs ask through it so that the run goes on while the user reads.
using MsgAnswer = std::function<void(int32_t result)>;
using MsgWithdraw = std::function<void()>;
using MessageAskHook = MsgWithdraw (*)(const std::string& text, const std::string& caption, int icon,
                                               int defaultIndex, const MsgButtons& buttons, MsgAnswer answer);
// Starts as AskThroughMessageBox; the GUI puts its modeless dialog here.
extern MessageAskHook MessageAskProc;
// Asks through MessageBoxProc, which waits, and answers before it returns.
MsgWithdraw AskThroughMessageBox(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                     const MsgButtons& buttons, MsgAnswer answer);

// The application title, used for an empty caption and by the single-instance rule.
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();
