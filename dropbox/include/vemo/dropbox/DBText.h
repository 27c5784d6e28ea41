#pragma once

#include "vemo/core/Value.h"

#include <string>
#include <string_view>

// Text helpers of the Dropbox client: query strings and the comparison of Dropbox paths.
namespace vemo {

// The pairs of a query text: split at every "&", each piece at "="; the key is the first part as
// it stands, the value the second part percent-decoded as UTF-8, further parts ignored; a later
// key replaces an earlier value. A piece without "=" (the empty piece included) or whose value
// holds a malformed escape or does not decode to UTF-8 is skipped.
Dictionary dictionaryWithQueryString(std::string_view query);

// The dictionary as query text, in its own order: key "=" value joined by "&", each the text of
// its entry (numbers their digits, booleans "true"/"false") percent-encoded as UTF-8 with every
// byte but letters, digits, "-", ".", "_" and "~" escaped. An empty dictionary gives "".
std::string urlRepresentation(const Dictionary& dictionary);

// "/" gives ""; any other path is lower-cased (Unicode, locale-independent) and brought to
// canonical composition (NFC). Text that is not valid UTF-8 is returned unchanged.
std::string normalizedDropboxPath(std::string_view path);
// Whether the normalised forms of the two paths are equal.
bool isEqualToDropboxPath(std::string_view a, std::string_view b);

} // namespace vemo
