#include <variant>

#include "commands/inspect/asset_inspection.h"

namespace tavrino {

int64_t hevcBitDepth(const media::FormatDescription& description) {
    const media::ExtensionValue atoms = description.extension(media::extension::sampleDescriptionExtensionAtoms);
    const auto* dictionary = std::get_if<media::AtomDictionary>(&atoms);
    if (dictionary == nullptr) return 8;
    const auto record = dictionary->find("hvcC");
    if (record == dictionary->end()) return 8;
    const media::Bytes& bytes = record->second;
    // Offset 17 of the HEVC decoder configuration record holds five reserved bits and the
    // luma depth minus 8, offset 18 the chroma depth; a record too short to hold both is
    // not trusted.
    if (bytes.size() < 19) return 8;
    return 8 + (bytes[17] & 0x07);
}

}  // namespace tavrino
