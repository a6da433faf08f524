// The one message dialog of the system, its predefined button sets and the support
// library's exception class.
//
// Errors in the support library (both halves):
//   - Routines that talk to the system (files, folders, launching programs, the drive
//     table) return a status: false, -1, an empty result. They never raise.
//   - Bad data and a stream that ends early or refuses bytes raise an exception derived
//     from std::runtime_error: EKelError (here), EAssignError (KelXLang.h), EFormReadError
//     (support/gui/KelForms.h), platform::StreamReadError and StreamWriteError. The
//     comment of each routine says which.
//   - Misuse by the calling code (an index out of range, a name too long to store) raises
//     a std::logic_error; it is a bug and nothing catches it.
//   - A catch names the types that can arrive. Code that calls handlers of its callers
//     (language-change notifications, holder setters) takes them as able to raise any
//     std::runtime_error. Nothing catches std::bad_alloc or uses catch (...).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The support library's own exception; the image collection raises it without a message.
class EKelError : public std::runtime_error {
 public:
  explicit EKelError(const std::string& message = std::string()) : std::runtime_error(message) {}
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

struct TKelMsgButton {
  std::string Caption;  // already translated
  int32_t ModalResult = ModalNone;
};
using TKelMsgButtons = std::vector<TKelMsgButton>;

// Predefined sets. Their results are fixed; their captions come from the language table and
// are set again after every load of it.
extern TKelMsgButtons BtnOK;                     // CapOK 1
extern TKelMsgButtons BtnContinue;               // CapContinue 1
extern TKelMsgButtons BtnOKCancel;               // CapOK 1, CapCancel 2
extern TKelMsgButtons BtnYesNo;                  // CapYes 6, CapNo 7
extern TKelMsgButtons BtnYesNoCancel;            // CapYes 6, CapNo 7, CapCancel 2
extern TKelMsgButtons BtnRetryCancel;            // CapRetry 4, CapCancel 2
extern TKelMsgButtons BtnReplaceAppendCancel;    // CapReplace 6, CapAppend 7, CapCancel 2
extern TKelMsgButtons BtnOverwriteResumeCancel;  // CapOverwrite 4, CapResume 1, CapCancel 2
extern TKelMsgButtons BtnOverwriteCancel;        // CapOverwrite 4, CapCancel 2
extern TKelMsgButtons BtnRenameOverwriteCancel;  // CapRename 1, CapOverwrite 4, CapCancel 2

// Sets the captions and results of every predefined set from the language table. Registered
// with the language registry at start-up, so it runs after every load of `Language`.
void TranslateButtonCaptions();

// The message dialog: text, caption (empty: the application title), icon (0 or a number
// above), index of the default button, the buttons; returns the ModalResult of the button
// pressed (ModalCancel when the dialog is closed without one).
using TKelMessageBoxProc = int32_t (*)(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                       const TKelMsgButtons& buttons);

// Every message of the system goes through this variable; the GUI puts its dialog here.
// It starts as ShowConsoleDialog.
extern TKelMessageBoxProc MessageBoxProc;

// The window-free dialog: writes caption, text and buttons to standard error and answers the
// default button (the first when the index is out of range; ModalCancel with no buttons).
int32_t ShowConsoleDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                          const TKelMsgButtons& buttons);

// A question that does not wait: it returns at once and calls the answer later, on the
// user-interface thread, with the ModalResult of the button pressed (ModalCancel when the
// dialog is closed without one). What it returns withdraws a question still open without
// an answer. Long runs ask through it so that the run goes on while the user reads.
using TKelMsgAnswer = std::function<void(int32_t result)>;
using TKelMsgWithdraw = std::function<void()>;
using TKelMessageAskProc = TKelMsgWithdraw (*)(const std::string& text, const std::string& caption, int icon,
                                               int defaultIndex, const TKelMsgButtons& buttons, TKelMsgAnswer answer);
// Starts as AskThroughMessageBox; the GUI puts its modeless dialog here.
extern TKelMessageAskProc MessageAskProc;
// Asks through MessageBoxProc, which waits, and answers before it returns.
TKelMsgWithdraw AskThroughMessageBox(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                     const TKelMsgButtons& buttons, TKelMsgAnswer answer);

// The application title, used for an empty caption and by the single-instance rule.
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();
