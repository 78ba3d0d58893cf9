// The three exports: each hands its call to the plug-in's one Plugin, made
// when the library is loaded and destroyed when it is unloaded.
#include "ambrel/Ambrel.h"
#include "plugin/Plugin.h"

namespace {

ambrel::Plugin ThePlugin;

}  // namespace

extern "C" void AMBREL_EXPORT_CALL ReturnDLLinfos(ambrel::TDLLInfoStruc* info) {
  ThePlugin.ReturnDLLinfos(info);
}

extern "C" void AMBREL_EXPORT_CALL AskForExecuteCCDCommand(const ambrel::TCCDCommandStruc* command,
                                                           ambrel::TCCDAnswerStruc* answer) {
  ThePlugin.AskForExecuteCCDCommand(command, answer);
}

extern "C" uint32_t AMBREL_EXPORT_CALL ActivateLang_DLL(uint32_t language) {
  return ThePlugin.ActivateLang_DLL(language);
}
