// What a volume that cannot take a set lacks, in the words both front ends
// show.
#ifndef KARVE_TEXT_VOLUME_TEXT_H_
#define KARVE_TEXT_VOLUME_TEXT_H_

#include <cstdint>
#include <string>

#include "engine/status.h"

namespace karve::text {

// "4 GiB - 1 byte" for a limit one byte short of a whole GiB, else as
// ByteSize.
std::string FileSizeLimitText(std::uint64_t limit);

// "FAT32 holds files up to 4 GiB - 1 byte: choose a block of at most 4095
// MiB", or "needs 3.0 MiB, 1.5 MiB free on 'FOLDER'".
std::string ShortfallText(const VolumeShortfall& shortfall);

}  // namespace karve::text

#endif  // KARVE_TEXT_VOLUME_TEXT_H_
