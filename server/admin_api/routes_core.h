// The routes the admin API core answers itself: the redirect of "/", the web console's files
// and the login.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin_api/admin_routes.h"

namespace lm {

struct LoginInfo {
  std::string user_name;
  std::string password;
  int64_t expires_second = 86400;
};

// GET "/": 302 to "/index.html".
void ServeRoot(AdminContext& ctx, AdminCall& call);
// GET of a path holding '.': the file under the web root (403 for "..", 404 when missing).
void ServeStatic(AdminContext& ctx, AdminCall& call);
// POST "/v1/login": {"token": ...} for a right name and password.
void Login(AdminContext& ctx, AdminCall& call);

// The media type of a file extension (without its dot), compared case-sensitively;
// "application/text" for any other.
const char* content_type_by_file_extention(std::string_view ext);

}  // namespace lm
