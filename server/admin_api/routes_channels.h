// Routes of the notice channels and direct messages. Only a channel's members read, post and
// mark read in it; the channel list shows the channels the caller joined or could join. A
// conversation is the direct channel of exactly its two members, whatever its title.
#pragma once

#include "admin_api/admin_routes.h"

namespace lm {

void GetChannelList(AdminContext& ctx, AdminCall& call);             // GET /v1/channels
void GetMessages(AdminContext& ctx, AdminCall& call);                // GET /v1/channels/:id/messages
void PostMessages(AdminContext& ctx, AdminCall& call);               // POST /v1/channels/:id/messages
void ReadMessages(AdminContext& ctx, AdminCall& call);               // POST /v1/channels/:id/messages/:mid/read
void GetDirectMessageUserslist(AdminContext& ctx, AdminCall& call);  // GET /v1/direct-messages-users
void GetDirectMessageUsers(AdminContext& ctx, AdminCall& call);      // GET /v1/direct-messages
void GetDirectMessages(AdminContext& ctx, AdminCall& call);          // GET /v1/direct-messages/:name/messages
void PostDirectMessages(AdminContext& ctx, AdminCall& call);         // POST /v1/direct-messages/:name/messages

}  // namespace lm
