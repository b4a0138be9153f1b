// Builds a node map from the text of a description file (GenApi schema 1.0 and 1.1).
// The document is parsed with pugixml: no DTD is read, no entity beyond XML's own five is
// expanded (a DOCTYPE is skipped whole), and the document size, node count and nesting
// are bounded before anything is built. Runs on the loading thread, before the map is used.
#pragma once

#include <string_view>

namespace GenApi {

class CNodeMap;

// Fills `map` and links it. Throws RuntimeException for a document that is too large or
// not well-formed XML, LogicalErrorException (naming the node) for one whose description
// contradicts itself.
void LoadDescription(CNodeMap& map, std::string_view xml);

}  // namespace GenApi
