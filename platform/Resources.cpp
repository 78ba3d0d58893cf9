#include "platform/Resources.h"

namespace ambrel::platform {

// These are the plug-in's own (French) message texts. The Windows resource
// script carries the same texts under the same ids.
std::u16string BuiltInResourceText(int id) {
  switch (id) {
    case 1: return u"Erreur de vérification des limites";
    case 2: return u"Mémoire insuffisante";
    case 3: return u"Impossible de créer la clé %s";
    case 4: return u"Impossible d'écrire les données de '%s'";
    case 5: return u"Impossible de lire les données de '%s'";
    case 6: return u"Type de données incorrect pour '%s'";
    default: return {};
  }
}

}  // namespace ambrel::platform
