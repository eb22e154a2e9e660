// Derived keys kept for the life of the process: an archive is opened anew for
// every extraction, and deriving (PBKDF2 or the SHA-1 rounds) costs more than
// reading a small member. The cache is keyed by a digest of the password, never
// the password itself, and holds a bounded number of entries.
#pragma once

#include "rar4_format.h"
#include "rar5_crypto.h"

#include <string_view>

namespace vesk::unrar {

bool cachedRar5Keys(std::string_view password, const uint8_t* salt16, unsigned kdfCount, TRar5Keys& out);
// salt8 may be null (a member encrypted without salt).
bool cachedRar4Keys(std::string_view password, const uint8_t* salt8, TRar4Keys& out);

} // namespace vesk::unrar
