/*
 * Holds the fixed table of the conformance checks and answers lookups in it: the whole list, the
 * row of a constant, the constant of a printed name, and a joined list of names. The way from
 * constant to row is a plain array index, so it depends on the rows standing in the order of the
 * CheckId constants. Two static assertions prove that order, the row count and the form of the
 * names while compiling, which leaves no check for run time. The name and join helpers go through
 * that index, while the search by text walks the table. The table never changes, and the list
 * handed out is a copy built once.
 */
#include "conform/CheckCatalogue.h"

#include <cstddef>
#include <iterator>

namespace ambrel::conform {
namespace {

// The order is that of the constants, not of the names: XCH-01 is the sixth row and XCH-02 to
// XCH-07 close the table, and EXP-05 follows RDO-06. A new check therefore needs its row at the
// same position as its constant, or the build stops. KEY-01 alone spells out a severity; the other
// rows leave it to CheckRule's default.
constexpr CheckRule kRules[] = {
    {CheckId::DLL_01, "DLL-01", "exports",
     "the plug-in file loads as a library of this host's platform"},
    {CheckId::DLL_02, "DLL-02", "exports",
     "ReturnDLLinfos, AskForExecuteCCDCommand and ActivateLang_DLL are exported under exactly these names"},
    {CheckId::DLL_03, "DLL-03", "exports",
     "ReturnDLLinfos is stdcall: it removes its one argument from the stack"},
    {CheckId::DLL_04, "DLL-04", "exports",
     "ReturnDLLinfos writes the 24-byte identification record and nothing past it, with five non-null texts"},
    {CheckId::DLL_05, "DLL-05", "exports",
     "the identification record's TypeDLL is 200, a camera plug-in, and its alignment bytes are 0"},
    {CheckId::XCH_01, "XCH-01", "exchange",
     "an unknown command gets the default answer: LineCount 3, \"FAILED\", \"FAILED Command not implemented\", \"0\""},
    {CheckId::ERR_01, "ERR-01", "exchange",
     "a command with a missing keyword raises the host failure (a structured exception with the failure code and a message) instead of answering"},
    {CheckId::ERR_02, "ERR-02", "exchange",
     "the raised message of a missing keyword reads DLL Error : Keyword \"CCD#\" not found"},
    {CheckId::ERR_03, "ERR-03", "exchange",
     "a value out of range raises the host failure with the range in its message"},
    {CheckId::ERR_04, "ERR-04", "exchange",
     "after a raised failure the next command is answered normally"},
    {CheckId::KEY_01, "KEY-01", "exchange",
     "an integer keyword is read in every form of the grammar: \"CCDStatus\" with CCD# given as $1, 0x1, X1, +$1, +1 or 01 is answered as with CCD#=1 (a warning: hosts write decimal)",
     Severity::Warning},
    {CheckId::LST_01, "LST-01", "session",
     "\"GetDriverCCD_DLLinfos\" finds the camera: SUCCES, VersionDLL=, SignatureDLL=0x and eight hex digits, Camera_ID=, NbreParamSetup=, SystemName="},
    {CheckId::LST_02, "LST-02", "session",
     "the setup parameters are NbreParamSetup=n then n lines name=#caption#type#value#"},
    {CheckId::OPN_01, "OPN-01", "session",
     "\"OPEN_Driver\" with each value of each setup parameter answers SUCCES, CCDDrivenAmount, SystemName and the revisions (5 lines)"},
    {CheckId::OPN_02, "OPN-02", "session",
     "\"OPEN_Driver\" without its setup parameter raises the host failure"},
    {CheckId::DSC_01, "DSC-01", "session",
     "\"GetCCD_infos\" answers SUCCES and the 17 description lines in their order (LineCount 18)"},
    {CheckId::DSC_02, "DSC-02", "session",
     "the visible area lies inside the sensor array"},
    {CheckId::DSC_03, "DSC-03", "session",
     "the pixel sizes are positive (nanometres)"},
    {CheckId::DSC_04, "DSC-04", "session",
     "the description counts at least one readout mode and a positive longest exposure"},
    {CheckId::MOD_01, "MOD-01", "session",
     "\"GetClockModes\" answers every described mode: SUCCES and 14 + NumberPorts lines in their order"},
    {CheckId::MOD_02, "MOD-02", "session",
     "a mode's width and height are positive, its prescan and overscan not negative, and they add up to the sensor array"},
    {CheckId::MOD_03, "MOD-03", "session",
     "\"GetClockModes\" for a mode past the last raises the host failure"},
    {CheckId::TDI_01, "TDI-01", "session",
     "\"INIT_TDIMode\" gets the default answer from a camera without TDI"},
    {CheckId::TMP_01, "TMP-01", "session",
     "\"GetCCD_tempe\" answers SUCCES, Temperature=<degrees> and Copied=False"},
    {CheckId::TMP_02, "TMP-02", "session",
     "\"SetCCD_tempe\" accepts the set points -100 and 50: SUCCES, LineCount 1"},
    {CheckId::TMP_03, "TMP-03", "session",
     "\"SetCCD_tempe\" refuses 50.5 and -100.5 by raising the host failure"},
    {CheckId::SHT_01, "SHT-01", "session",
     "\"Control_OPENCLOSE_Shutter\" names no camera record: without \"CCD#\" the open (TRUE) and the close (FALSE) command each answer SUCCES, LineCount 1; without \"ShutterCommand\" it raises the host failure"},
    {CheckId::ABT_01, "ABT-01", "session",
     "\"AbortExposure\" with no exposure pending answers FAILED, \"FAILED no exposures pending\" (LineCount 2)"},
    {CheckId::EXP_01, "EXP-01", "session",
     "\"InitExposure\" of a light frame answers SUCCES with LineCount 1"},
    {CheckId::EXP_02, "EXP-02", "session",
     "right after \"InitExposure\" the status is EXPOSURE_PENDING"},
    {CheckId::EXP_03, "EXP-03", "session",
     "the status goes from EXPOSURE_PENDING to EXPOSURE_COMPLETED only, not before the requested time and within the tolerance after it"},
    {CheckId::EXP_04, "EXP-04", "session",
     "EXPOSURE_COMPLETED is reported once, then Idle, and Idle stays"},
    {CheckId::RDO_01, "RDO-01", "session",
     "\"StartReadoutCCD\" answers SUCCES and TimeStamp=<Julian Date of the exposure start> (LineCount 2)"},
    {CheckId::RDO_02, "RDO-02", "session",
     "during the readout the status is READOUT_in_PROGRESS with ReadoutProgression = 0..100, never decreasing, until READOUT_COMPLETED (LineCount 2)"},
    {CheckId::RDO_03, "RDO-03", "session",
     "the readout writes every row of the window into the host's buffer"},
    {CheckId::RDO_04, "RDO-04", "session",
     "the readout writes nothing outside the host's buffer of width x height pixels"},
    {CheckId::RDO_05, "RDO-05", "session",
     "READOUT_COMPLETED stays until the next exposure or readout"},
    {CheckId::RDO_06, "RDO-06", "session",
     "a second \"StartReadoutCCD\" while the readout runs gets the default answer and writes nothing into the second buffer it names"},
    {CheckId::EXP_05, "EXP-05", "session",
     "a dark frame (ShutterOpen=0) is answered SUCCES and runs EXPOSURE_PENDING, EXPOSURE_COMPLETED once, Idle, on time"},
    {CheckId::ABT_02, "ABT-02", "session",
     "\"AbortExposure\" of a pending exposure answers SUCCES and TimeDone = <elapsed ms>, within the time that passed"},
    {CheckId::ABT_03, "ABT-03", "session",
     "after an abort the status reports EXPOSURE_COMPLETED once, then Idle"},
    {CheckId::CLS_01, "CLS-01", "session",
     "\"CLOSE_Driver\" answers SUCCES with LineCount 1"},
    {CheckId::CLS_02, "CLS-02", "session",
     "a second \"CLOSE_Driver\" is answered, without a raised failure or a crash"},
    {CheckId::LNG_01, "LNG-01", "language",
     "ActivateLang_DLL with the language of each module beside the plug-in (<name>.<abbreviation>) switches to it: nonzero result"},
    {CheckId::LNG_02, "LNG-02", "language",
     "ActivateLang_DLL with a language that has no module returns 0"},
    {CheckId::LNG_03, "LNG-03", "language",
     "ActivateLang_DLL is stdcall: it removes its one argument from the stack"},
    {CheckId::LNG_04, "LNG-04", "language",
     "the protocol's answers do not change with the language"},
    {CheckId::CYC_01, "CYC-01", "cycles",
     "after load, session, close and unload cycles the process has as many threads as before"},
    {CheckId::CYC_02, "CYC-02", "cycles",
     "after load, session, close and unload cycles the process has as many handles as before"},
    {CheckId::XCH_02, "XCH-02", "every call",
     "line 1 of every answer is \"SUCCES\" or \"FAILED\""},
    {CheckId::XCH_03, "XCH-03", "every call",
     "the LineCount of every answer lies within the host's 18 line buffers (1..18)"},
    {CheckId::XCH_04, "XCH-04", "every call",
     "no answer writes past a line buffer (265 UTF-16 units) or touches the answer record beyond its 18 lines"},
    {CheckId::XCH_05, "XCH-05", "every call",
     "AskForExecuteCCDCommand is stdcall: it removes its two arguments from the stack on every call"},
    {CheckId::XCH_06, "XCH-06", "every call",
     "no call ends with an exception other than the raised host failure"},
    {CheckId::XCH_07, "XCH-07", "every call",
     "every call, made under a Delphi host's floating-point settings (x87 control word 0x1332, MXCSR 0x1900), returns with the control word and MXCSR's controls as they were and no unmasked x87 exception pending"},
};

// Written out by hand because the comparison has to run at compile time, where std::strcmp cannot
// be relied on.
constexpr bool SameText(const char* a, const char* b) {
  // Testing the end of a is enough: if b ends first, its null differs from a's character and stops
  // the loop, so neither text is read past its terminator.
  for (; *a && *a == *b; ++a, ++b) {}
  // Equal only when both stopped at their terminators. "EXP-01" and "EXP-02" stop at '1' against
  // '2', and "EXP-0" and "EXP-01" at the null against '1'; both pairs give false.
  return *a == *b;
}

// Row k holds the check of constant k, and a name of the form "ABC-12"
// that no other row has.
constexpr bool RowsInOrder() {
  for (std::size_t k = 0; k < std::size(kRules); ++k) {
    // Constants must count up from 0 without gaps. With the XCH-01 row moved to the top, row 0
    // would carry the value 5 and the build would fail.
    if (static_cast<std::size_t>(kRules[k].id) != k) return false;
    const char* n = kRules[k].name;
    // Places 0 to 2 take capital letters, place 3 the hyphen, places 4 and 5 digits. A short name
    // such as "EXP" is refused at its terminator, place 3, before anything behind it is read.
    for (int i = 0; i < 6; ++i)
      if (n[i] == 0 || (i == 3 ? n[i] != '-' : i < 3 ? (n[i] < 'A' || n[i] > 'Z') : (n[i] < '0' || n[i] > '9')))
        return false;
    // Reached only after six characters that are not null, so place 6 is at most the terminator. A
    // longer name such as "EXP-012" is refused here.
    if (n[6] != 0) return false;
    // Looking back at the earlier rows is enough: each pair is compared once, when its later row
    // comes up, and no row meets itself.
    for (std::size_t j = 0; j < k; ++j)
      if (SameText(kRules[j].name, n)) return false;
  }
  return true;
}

// The constant named here has to be the last one. When a check is added behind it, this line must
// name the new constant.
static_assert(static_cast<std::size_t>(CheckId::XCH_07) + 1 == std::size(kRules),
              "one row for each check constant");
// RuleOf's unchecked index and the single match in CheckNamed both rest on this.
static_assert(RowsInOrder(), "the rows in the order of the constants, each name once and of the form ABC-12");

}  // namespace

// The copy is made at the first call, and the language makes that safe between threads. Later
// calls return the same vector, so references into it stay good until the program's static objects
// are destroyed.
const std::vector<CheckRule>& CheckCatalogue() {
  static const std::vector<CheckRule> rules(std::begin(kRules), std::end(kRules));
  return rules;
}

// There is no range check, so id must be a constant that has a row. The reference points into the
// table itself, not into CheckCatalogue's copy: compare rows by id, not by address.
const CheckRule& RuleOf(CheckId id) { return kRules[static_cast<std::size_t>(id)]; }

// Points at a string literal, so the caller frees nothing and may keep it.
const char* NameOf(CheckId id) { return RuleOf(id).name; }

// The match is exact, including case: "EXP-01" gives its constant, while "exp-01", a name with a
// trailing space and an empty text give nullopt.
std::optional<CheckId> CheckNamed(const std::string& name) {
  for (const CheckRule& rule : kRules)
    if (name == rule.name) return rule.id;
  return std::nullopt;
}

// Keeps the order and any duplicates of ids; an empty list gives an empty text.
std::string JoinCheckNames(const std::vector<CheckId>& ids) {
  std::string text;
  // The separator goes in front of each name but the first, which works because no name is empty:
  // EXP_01 and ABT_02 give "EXP-01", then "EXP-01, ABT-02". The std::string is needed, as two
  // plain character pointers cannot be added.
  for (CheckId id : ids) text += (text.empty() ? "" : ", ") + std::string(NameOf(id));
  return text;
}

}  // namespace ambrel::conform
