#pragma once
// Decoders of contact-card answers, each reading through one bounded cursor and never past its input:
//   - the answer of one APDU exchange by device type (legacy status forms, the RezIdo KSN form, ReVOdank2 frames);
//   - an encrypting audio reader's READ RECORD answer, rebuilt as a plain record template (EMV Book 3 Annex B);
//   - the cryptogram information data 82 of a GENERATE AC answer, and the unrecognised-CVM bit of the TVR
//     (EMV Book 3 10.5, Book 4 Annex A).
// Internal to the device core; exported for its tests and fuzz targets.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/APDUResponse.h"
#include "platform/Value.h"

namespace morvask::duv {

enum class ApduDecode {
  Filled,       // the record holds the answer
  NoRecord,     // nothing to report (a ReVOdank2 status other than 00, or a type without a record)
  Malformed,    // the answer is too short for the form its leading bytes announce
};

// Decodes an exchange answer (at least 3 bytes; shorter gives NoRecord) for the device type into *out.
[[nodiscard]] MORVASK_EXPORT ApduDecode decodeApduAnswer(int32_t deviceType, std::span<const uint8_t> answer,
                                                         APDUResponse* out);

// A READ RECORD answer rebuilt: the items of its record template with masked items left out and encrypted ones
// replaced by zero placeholders (5A: 10 bytes; 57, 9F1F, 9F20: 19 bytes). Masked and encrypted items are added to
// the two dictionaries under their lower-case tag text. An answer that does not end in 90 00 comes back as it is.
[[nodiscard]] MORVASK_EXPORT platform::Bytes reencodeReadRecord(std::span<const uint8_t> answer,
                                                                 platform::Dictionary& masked,
                                                                 platform::Dictionary& encrypted);

// The BER length field of a template (below 80 one byte, then 81 nn, 82 nnnn, 83 nnnnnn).
MORVASK_EXPORT void appendBerLength(platform::Bytes& out, size_t length);

// The contents of a record template at the start of a legacy answer (00 70 L ... or 00 70 81 L ...); nothing when
// the answer is no template or the contents run past it.
[[nodiscard]] MORVASK_EXPORT std::optional<std::span<const uint8_t>> recordTemplateContents(
    std::span<const uint8_t> answer);

// A GENERATE AC answer whose cryptogram information data is 82 (a format 1 answer 00 80 L 82, or tag 9F27 01 82)
// rewritten with 80 there, at byte boundaries only; whether it did.
[[nodiscard]] MORVASK_EXPORT bool rewriteCID82(platform::Bytes& answer);

// The card profile whose GENERATE AC needs the third TVR byte set to 40 (its CVM list and CDOL1, exactly).
[[nodiscard]] MORVASK_EXPORT bool isAdjustedCardProfile(std::span<const uint8_t> cvmList,
                                                         std::span<const uint8_t> cdol1);
// Sets the third TVR byte of a legacy GENERATE AC body of that profile (first or second GENERATE AC).
MORVASK_EXPORT void adjustGenerateAC(platform::Bytes& body);

// A CVM list (tag 8E) with a rule of a code other than 00-05, 1E and 1F sets TVR byte 3 bit 40 in tag 95 of
// `tags`; a TVR shorter than 3 bytes is left as it is. Whether the TVR changed.
[[nodiscard]] MORVASK_EXPORT bool markUnrecognisedCVM(platform::Dictionary& tags);

}  // namespace morvask::duv
