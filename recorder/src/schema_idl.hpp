// The OMG IDL text of each topic type and of every type it uses, generated at build time
// from the message IDL files (cmake/embed_idl_schema.cmake): the schemas a recording stores.
#pragma once

namespace quorvel::recorder {

extern const char* const kLowCmdIdl;
extern const char* const kLowStateIdl;

}  // namespace quorvel::recorder
