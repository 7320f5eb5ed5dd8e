// The database handle by name, for interfaces that only pass it along; its operations
// are in db/db_access.h.
#pragma once

namespace lm {

class DBAccess;

}  // namespace lm
