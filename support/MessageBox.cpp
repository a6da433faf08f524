/*
 * Shows messages and questions through two replaceable function pointers and fills the predefined
 * button sets with translated captions. A question asked through AskThroughMessageBox goes to
 * whatever MessageBoxProc holds, and its result reaches the answer callback before the call
 * returns. The default dialog opens no window: it prints one line and picks a button itself.
 * TranslateButtonCaptions is registered during static initialisation and rebuilds the sets in
 * place whenever it is called.
 */
#include "support/MessageBox.h"

#include <cstdio>

#include "support/Language.h"

MsgButtons BtnOK = {{"", ModalOK}};
MsgButtons BtnContinue = {{"", ModalOK}};
MsgButtons BtnOKCancel = {{"", ModalOK}, {"", ModalCancel}};
MsgButtons BtnYesNo = {{"", ModalYes}, {"", ModalNo}};
MsgButtons BtnYesNoCancel = {{"", ModalYes}, {"", ModalNo}, {"", ModalCancel}};
MsgButtons BtnRetryCancel = {{"", ModalRetry}, {"", ModalCancel}};
MsgButtons BtnReplaceAppendCancel = {{"", ModalYes}, {"", ModalNo}, {"", ModalCancel}};
// A ModalResult has meaning only together with its set: 1 is Resume here but Rename in
// BtnRenameOverwriteCancel, so test a result against the set that was shown.
MsgButtons BtnOverwriteResumeCancel = {{"", ModalRetry}, {"", ModalOK}, {"", ModalCancel}};
MsgButtons BtnOverwriteCancel = {{"", ModalRetry}, {"", ModalCancel}};
MsgButtons BtnRenameOverwriteCancel = {{"", ModalOK}, {"", ModalRetry}, {"", ModalCancel}};

MessageBoxHook MessageBoxProc = ShowConsoleDialog;
MessageAskHook MessageAskProc = AskThroughMessageBox;

MsgWithdraw AskThroughMessageBox(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                     const MsgButtons& buttons, MsgAnswer answer) {
  const int32_t result = MessageBoxProc(text, caption, icon, defaultIndex, buttons);
  // Calling an empty std::function would throw std::bad_function_call, so a caller may pass no
  // answer.
  if (answer) answer(result);
  return [] {};
}

namespace {

struct ButtonDef {
  const char* key;
  int32_t result;
};

void Fill(MsgButtons& set, std::initializer_list<ButtonDef> defs) {
  // Clearing first keeps a repeated load from appending a second group of buttons; it also
  // invalidates references into the set.
  set.clear();
  for (const ButtonDef& d : defs) set.push_back({Language.Translate(d.key), d.result});
}

std::string& TitleStore() {
  static std::string title;
  return title;
}

// The captions follow every load of the language table for as long as the program runs.
struct ButtonCaptionRegistration {
  // The sets are defined earlier in this unit, so they are constructed before this registration
  // and destroyed after it; keep that order.
  LanguageInitObject* handle = RegisterLanguageProc(TranslateButtonCaptions);
  ~ButtonCaptionRegistration() { UnregisterLanguageInit(handle); }
} buttonCaptionRegistration;

}  // namespace

void TranslateButtonCaptions() {
  Fill(BtnOK, {{"CapOK", ModalOK}});
  Fill(BtnContinue, {{"CapContinue", ModalOK}});
  Fill(BtnOKCancel, {{"CapOK", ModalOK}, {"CapCancel", ModalCancel}});
  Fill(BtnYesNo, {{"CapYes", ModalYes}, {"CapNo", ModalNo}});
  Fill(BtnYesNoCancel, {{"CapYes", ModalYes}, {"CapNo", ModalNo}, {"CapCancel", ModalCancel}});
  Fill(BtnRetryCancel, {{"CapRetry", ModalRetry}, {"CapCancel", ModalCancel}});
  Fill(BtnReplaceAppendCancel, {{"CapReplace", ModalYes}, {"CapAppend", ModalNo}, {"CapCancel", ModalCancel}});
  Fill(BtnOverwriteResumeCancel, {{"CapOverwrite", ModalRetry}, {"CapResume", ModalOK}, {"CapCancel", ModalCancel}});
  Fill(BtnOverwriteCancel, {{"CapOverwrite", ModalRetry}, {"CapCancel", ModalCancel}});
  Fill(BtnRenameOverwriteCancel, {{"CapRename", ModalOK}, {"CapOverwrite", ModalRetry}, {"CapCancel", ModalCancel}});
}

int32_t ShowConsoleDialog(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                          const MsgButtons& buttons) {
  const std::string title = caption.empty() ? ApplicationTitle() : caption;
  std::string body;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the CR of a CR LF pair is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    body += text[i];
  }
  const char* kind = icon == IconError         ? "error"
                     : icon == IconExclamation ? "warning"
                     : icon == IconQuestion    ? "question"
                                               : "";
  std::string line;
  if (!title.empty()) line += title;
  if (*kind) line += line.empty() ? std::string(kind) : " (" + std::string(kind) + ")";
  if (!line.empty()) line += ": ";
  line += body;
  int32_t result = ModalCancel;
  if (!buttons.empty()) {
    // With two buttons, index 1 is kept, while -1 and 2 both fall back to 0.
    const size_t chosen =
        defaultIndex >= 0 && static_cast<size_t>(defaultIndex) < buttons.size() ? static_cast<size_t>(defaultIndex) : 0;
    result = buttons[chosen].ModalResult;
    line += " [";
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (i) line += " / ";
      // A button without a caption shows its result number; the const reference keeps the
      // temporary string alive until the iteration ends.
      const std::string& c = buttons[i].Caption.empty() ? std::to_string(buttons[i].ModalResult) : buttons[i].Caption;
      line += i == chosen ? "*" + c + "*" : c;
    }
    line += "]";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return result;
}

void SetApplicationTitle(const std::string& title) { TitleStore() = title; }
std::string ApplicationTitle() { return TitleStore(); }
