// The database handle by name, for interfaces that only pass it along; its operations
// are in db/db_access.h.
#pragma once

class DBAccess;
