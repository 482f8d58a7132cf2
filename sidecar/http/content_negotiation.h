// What a page answer may be sent as (the content codings a client accepts) and whether the client's
// copy is still current (entity tags).
#pragma once

#include <string>
#include <string_view>

namespace kestrune::sidecar {

enum class ContentCoding { identity, gzip, brotli };

// The coding to send under an Accept-Encoding header: the compressed one with the highest weight
// above 0 (Brotli on a tie), unless the header weighs "identity" higher; identity when it names
// neither. A coding that is not named takes the weight of "*".
ContentCoding preferred_coding(std::string_view accept_encoding);

// The Content-Encoding value of a coding; empty for identity.
std::string_view coding_name(ContentCoding coding);

// Whether an If-None-Match header names the tag, weak or strong alike ("*" names every tag).
bool entity_tag_matches(std::string_view if_none_match, std::string_view etag);

// A quoted tag made from a digest of the bytes.
std::string entity_tag_of(std::string_view bytes);

}  // namespace kestrune::sidecar
