#pragma once
// An entry of a playlist (.pls, .m3u, HLS) made absolute against the address the playlist came
// from: kept when it has a scheme, scheme-relative ("//host/...") and host-relative ("/...")
// entries take what they lack from the base, others replace the base's last path step (its
// query and fragment dropped).
#include <string>

namespace audio {

std::string resolvePlaylistEntry(const std::string& entry, std::string base);

}  // namespace audio
