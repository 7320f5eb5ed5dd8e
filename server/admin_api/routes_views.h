// Routes of the live data views: long polls answered from the data server's thread through
// the reply ring of dataview_requests.h. Views are kept per caller: a view id names the
// caller's own view, and every view is narrowed to the accounts of the caller's subtree.
#pragma once

#include <set>
#include <string>

#include "admin_api/admin_routes.h"
#include "data_view/data_view_definition.h"

namespace lm {

void PutDataviews(AdminContext& ctx, AdminCall& call);     // PUT /v1/dataviews/:id
void GetDataviewSnap(AdminContext& ctx, AdminCall& call);  // GET /v1/dataviews/:id/snap

// Checks one "user_key" filter against the accounts the user may see. False with the reason
// in *err; *bad_operand is set when the operand has the wrong kind for its operator.
bool CheckFilterUserKey(AdminContext& ctx, const ptdb::DataViewFilter& filter, const std::shared_ptr<User>& user,
                        std::string* err, bool* bad_operand);

// Narrows the definition's "user_key" filters to accessible (the trader names the caller may
// see): "in" with an empty list takes them all, "not in" becomes "in" over the rest, "="
// becomes the engine's "==", and a definition without such a filter gets "in" over all of
// them. False with the text to answer and its status when a filter is refused.
bool RestrictToAccounts(AdminContext& ctx, const std::shared_ptr<User>& user, std::set<std::string> accessible,
                        ptdb::DataViewSpecification* definition, std::string* err);

}  // namespace lm
