// The plug-in's resource texts before any language switch, and the name of
// the language file a switch looks for.
#include "lang/LanguageSwitch.h"
#include "platform/Resources.h"
#include "platform/Exceptions.h"
#include "platform/RuntimeText.h"
#include "platform/TextConversion.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

std::string Utf8(std::u16string_view text) { return ToUtf8(text); }

// Without a language module the texts are the plug-in's own, French ones,
// also in a program that links the runtime without the plug-in's table.
TEST(ResourceTexts, AreTheBuiltInFrenchTextsBeforeAnySwitch) {
  const std::pair<RuntimeText, const char16_t*> cases[] = {
      {RuntimeText::RangeError, u"Erreur de vérification des limites"},
      {RuntimeText::OutOfMemory, u"Mémoire insuffisante"},
      {RuntimeText::RegistryCreateKeyFailed, u"Impossible de créer la clé Param1"},
      {RuntimeText::RegistrySetDataFailed, u"Impossible d'écrire les données de 'Param1'"},
      {RuntimeText::RegistryGetDataFailed, u"Impossible de lire les données de 'Param1'"},
      {RuntimeText::RegistryInvalidDataType, u"Type de données incorrect pour 'Param1'"},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(id));
    EXPECT_EQ(Utf8(platform::LoadResourceText(static_cast<int>(id))),
              Utf8(platform::BuiltInResourceText(static_cast<int>(id))));
    EXPECT_EQ(Utf8(RuntimeMessage(id, u"Param1")), Utf8(expected));
  }
  EXPECT_EQ(platform::LoadResourceText(0), u"");
  EXPECT_EQ(platform::LoadResourceText(7), u"");
}

TEST(LanguageModulePath, ReplacesWhatFollowsTheLastDot) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
    const char16_t* expected;  // empty: nothing to load
  };
  const Case cases[] = {
      {u"D:\\Host\\plugin.dll", u"FRA", u"D:\\Host\\plugin.FRA"},
      {u"D:\\Host\\plugin.dll", u"FR", u"D:\\Host\\plugin.FR"},
      {u"C:\\Soryn\\Plugins\\Ambrel.dll", u"ENU", u"C:\\Soryn\\Plugins\\Ambrel.ENU"},
      // Only the last dot counts, wherever it stands in the path.
      {u"C:\\a.b\\plugin.x.dll", u"DEU", u"C:\\a.b\\plugin.x.DEU"},
      {u"C:\\plugins.d\\plugin", u"DEU", u"C:\\plugins.DEU"},
      {u"C:\\Host\\plugin.", u"DEU", u"C:\\Host\\plugin.DEU"},
      {u"C:\\Host\\plugin", u"DEU", u""},
      // A dot only at the first character is no dot.
      {u".plugin", u"DEU", u""},
      {u"a.", u"DEU", u"a.DEU"},
      {u"", u"DEU", u""},
      {u"D:\\Host\\plugin.dll", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.path) + " + " + Utf8(c.name));
    EXPECT_EQ(Utf8(LanguageModulePath(c.path, c.name)), Utf8(c.expected));
  }
}

}  // namespace
}  // namespace ambrel
