// The upload routes: a backend account's monitoring-centre settlement archive, and the
// simulated-account snapshot archive. Both take a multipart form whose first file part is
// "file", keep the archive in the upload directory (owner-only, never replaced) and read it
// in memory.
#pragma once

#include <string>

#include "admin_api/admin_routes.h"

namespace lm {

// Reply of a settlement upload.
struct UploadSettlementResult {
  std::string title;     // the archive's file name
  std::string company;   // the backend account's server name
  std::string user_key;  // the account of the data
  std::string msg;
};

// POST "/v1/settlement-upload".
void UploadSettlementInfo(AdminContext& ctx, AdminCall& call);
// POST "/v1/localsim-trader-snap-upload".
void UploadSimAccountSnap(AdminContext& ctx, AdminCall& call);

}  // namespace lm
