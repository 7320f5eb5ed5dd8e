/*
 * Forwards calls on users, groups, roles, traders, the group tree, permissions and login records
 * to the manager that does the work, or straight to the database for login records. The managers
 * share one database handle and one logger and are built in dependency order, since the later ones
 * take the earlier ones as arguments. What remains here is glue: the thread check, the revision
 * counter, null checks on relation queries and a few rules that span managers. Creation reads the
 * tables, so Loaded is to be asked before the object is put to use. The code takes no locks and
 * relies on one owning thread.
 */
#include "users/user_group_role.h"

#include <thread>
#include <utility>

#include "db/db_access.h"
#include "db_tables/table_access.h"
#include "users/group_manager.h"
#include "users/relation_manager.h"
#include "users/role_manager.h"
#include "foundation/soft_assert.h"
#include "users/prehashed_traders.h"
#include "users/trader_manager.h"
#include "users/user_manager.h"

namespace lm {

namespace {

// Implements two interfaces in one object: the general one and PrehashedTraders, whose hash-taking
// methods are absent from UserGroupRole and are reached through PrehashedTradersOf.
class UserGroupRoleImpl : public UserGroupRole, public PrehashedTraders {
 public:
  // The constructing thread becomes the owner that later calls are checked against. The order in
  // the body matters: users need roles and groups, traders need those and users, relations need
  // groups, users and traders. Moving a line up would hand a manager a null pointer. backend is
  // passed on as a copy because GetBackendAccountId still uses it, while message_core goes to the
  // trader manager alone.
  UserGroupRoleImpl(std::shared_ptr<Backend> backend, std::shared_ptr<DBAccess> db, jotlog::Logger& logger,
                    std::shared_ptr<MessageCore> message_core, bool islp_mode)
      : backend_(std::move(backend)),
        db_(std::move(db)),
        logger_(logger.With("c2", "user_group_role").Clone()),
        owner_(std::this_thread::get_id()) {
    roles_ = RoleManager::Create(db_, logger_);
    groups_ = GroupManager::Create(db_, logger_);
    users_ = UserManager::Create(roles_, groups_, db_, logger_, islp_mode);
    traders_ = TraderManager::Create(backend_, roles_, groups_, users_, db_, logger_, std::move(message_core));
    relations_ = RelationManager::Create(groups_, users_, traders_, logger_);
    permissions_ = PermissionManager::Create(roles_, logger_);
  }

  // The managers were built with logger_, which is declared after them and would therefore be
  // destroyed before them if the members were left to go by themselves. Resetting them here
  // releases them while logger_, db_ and backend_ still exist.
  ~UserGroupRoleImpl() override {
    // Members go in the reverse order of their construction.
    permissions_.reset();
    relations_.reset();
    traders_.reset();
    users_.reset();
    groups_.reset();
    roles_.reset();
  }

  bool Loaded(std::string* err) const override {
    std::string why;
    // The chain stops at the first manager that failed, so why holds that manager's reason and
    // later ones are not asked. If roles load and groups fail with "x", what is "用户组" and err
    // becomes "用户组读取失败: x". Relations and permissions are not asked.
    const char* what = !roles_->Loaded(&why)    ? "角色"
                       : !groups_->Loaded(&why)  ? "用户组"
                       : !users_->Loaded(&why)   ? "用户"
                       : !traders_->Loaded(&why) ? "交易账户"
                                                 : nullptr;
    // err may be null; the result is then the only sign of failure.
    if (what && err) *err = std::string(what) + "读取失败: " + why;
    return what == nullptr;
  }

  // ---- users ----

  std::shared_ptr<User> AddUser(const User& user, std::string* err) override {
    OnOwnerThread();
    // Counted before any check, so a refused add moves the revision too. That costs holders of
    // resolved records a needless refresh but cannot leave them with stale ones.
    ++revision_;
    // The trader role is looked up by name on each call and compared by id. If no such role
    // exists, the pointer is null and no user is refused on this ground.
    auto trader_role = roles_->GetRole(std::string(kDefaultRoleTrader));
    if (trader_role && user.role_id == trader_role->id) {
      if (err) *err = "交易账户不可通过用户接口添加, 请调用添加交易账户接口";
      return nullptr;
    }
    // The plain password is tested before the user manager is asked to add anything, so a password
    // that breaks the rule leaves no user behind, and err comes from the check.
    if (!users_->CheckPassword(user.password, err)) return nullptr;
    return users_->AddUser(user, err);
  }
  bool UpdateUserPassword(std::shared_ptr<User> user, const std::string& password, std::string* err) override {
    OnOwnerThread();
    // Same password rule as in AddUser, so that a change cannot bring in a password that an add
    // would have refused.
    if (!users_->CheckPassword(password, err)) return false;
    return users_->UpdateUserPassword(std::move(user), password, err, false);
  }
  bool UpdateUserGroup(std::shared_ptr<User> user, std::shared_ptr<Group> group, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return users_->UpdateUserGroup(std::move(user), std::move(group), err, false);
  }
  // The revision stays as it is: a new role does not move the user within the group tree. The same
  // holds for password, alias and permission mask changes.
  bool UpdateUserRole(std::shared_ptr<User> user, std::shared_ptr<Role> role, std::string* err) override {
    OnOwnerThread();
    return users_->UpdateUserRole(std::move(user), std::move(role), err, false);
  }
  bool UpdateUserAlias(std::shared_ptr<User> user, const std::string& alias, std::string* err) override {
    OnOwnerThread();
    return users_->UpdateUserAlias(std::move(user), alias, err, false);
  }
  const PermissionMap& GetPermissionMap() const override {
    OnOwnerThread();
    return permissions_->GetPermissionMap();
  }
  bool MaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) override {
    OnOwnerThread();
    return users_->MaskUserPermission(std::move(user), permission, err);
  }
  bool UnmaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) override {
    OnOwnerThread();
    return users_->UnmaskUserPermission(std::move(user), permission, err);
  }
  bool DeleteUser(std::shared_ptr<User> user, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return users_->DeleteUser(std::move(user), err, false);
  }
  std::shared_ptr<User> GetUser(long id, bool all_users) override {
    OnOwnerThread();
    return users_->GetUser(id, all_users);
  }
  std::shared_ptr<User> GetUser(const std::string& user_name, bool all_users) override {
    OnOwnerThread();
    return users_->GetUser(user_name, all_users);
  }
  std::shared_ptr<User> GetUser(const std::string& user_name, const std::string& password, bool all_users) override {
    OnOwnerThread();
    return users_->GetUser(user_name, password, all_users);
  }
  std::shared_ptr<User> GetUser(const std::string& user_name, const char* password, bool all_users) override {
    OnOwnerThread();
    // Building a std::string from a null pointer is undefined behaviour, so null has to be caught
    // before the conversion below.
    if (!password) return nullptr;
    return users_->GetUser(user_name, std::string(password), all_users);
  }
  // Passes on a reference without copying, unlike GetChildUsers and GetDescendantUsers, which
  // return maps by value.
  const UserMap& GetUserMap(bool all_users) const override {
    OnOwnerThread();
    return users_->GetUserMap(all_users);
  }
  void AddUserUpdateListener(const std::string& key, std::function<void(std::shared_ptr<const User>)> fn) override {
    OnOwnerThread();
    users_->AddUserUpdateListener(key, std::move(fn));
  }
  void RemoveUserUpdateListener(const std::string& key) override {
    OnOwnerThread();
    users_->RemoveUserUpdateListener(key);
  }

  // ---- traders ----

  std::shared_ptr<Trader> AddTrader(const Trader& trader, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return traders_->AddTrader(trader, err);
  }
  std::shared_ptr<Trader> AddTraderWithHash(const Trader& trader, const std::string& password_hash,
                                            std::string* err) override {
    OnOwnerThread();
    return traders_->AddTraderWithHash(trader, password_hash, err);
  }
  bool UpdateTraderPassword(std::shared_ptr<Trader> trader, const std::string& password, std::string* err) override {
    OnOwnerThread();
    return traders_->UpdateTraderPassword(std::move(trader), password, err);
  }
  // Belongs to PrehashedTraders. It takes the plain password along with its hash, and both go on
  // to the trader manager.
  bool UpdateTraderPasswordWithHash(std::shared_ptr<Trader> trader, const std::string& password,
                                    const std::string& password_hash, std::string* err) override {
    OnOwnerThread();
    return traders_->UpdateTraderPasswordWithHash(std::move(trader), password, password_hash, err);
  }
  bool UpdateTraderGroup(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return traders_->UpdateTraderGroup(std::move(trader), std::move(group), err);
  }
  bool UpdateTraderServer(std::shared_ptr<Trader> trader, long server_id, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return traders_->UpdateTraderServer(std::move(trader), server_id, err);
  }
  bool UpdateTraderAlias(std::shared_ptr<Trader> trader, const std::string& alias, std::string* err) override {
    OnOwnerThread();
    return traders_->UpdateTraderAlias(std::move(trader), alias, err);
  }
  std::shared_ptr<Trader> GetTrader(long id) override {
    OnOwnerThread();
    return traders_->GetTrader(id);
  }
  std::shared_ptr<Trader> GetTrader(const std::string& trader_name) override {
    OnOwnerThread();
    return traders_->GetTrader(trader_name);
  }
  std::shared_ptr<Trader> GetTrader(const std::string& trader_name, const std::string& password) override {
    OnOwnerThread();
    return traders_->GetTrader(trader_name, password);
  }
  bool DeleteTrader(std::shared_ptr<Trader> trader, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return traders_->DeleteTrader(std::move(trader), err);
  }
  // A plain counter without synchronisation, so it is to be read on the main thread like
  // everything else here. Compare it with a remembered value for inequality; the size of the step
  // means nothing, as failed changes count too.
  uint64_t Revision() const override { return revision_; }
  const TraderMap& GetTraderMap() const override {
    OnOwnerThread();
    return traders_->GetTraderMap();
  }
  long GetBackendAccountId(const std::string& trader_name) override {
    OnOwnerThread();
    // A missing backend and an unknown name give the same answer, -1, so a caller cannot tell the
    // two apart.
    auto account = backend_ ? backend_->GetBackendAccount(trader_name) : nullptr;
    return account ? account->id : -1;
  }

  // ---- groups ----

  std::shared_ptr<Group> AddGroup(const Group& group, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return groups_->AddGroup(group, err);
  }
  // values is a whole Group, parent_group_id included, so an update can move a group with
  // everything below it. That is why it counts as a revision.
  bool UpdateGroup(std::shared_ptr<Group> group, const Group& values, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    return groups_->UpdateGroup(std::move(group), values, err);
  }
  bool DeleteGroup(std::shared_ptr<Group> group, std::string* err) override {
    OnOwnerThread();
    ++revision_;
    // Trader users stand for their traders, so all users are counted.
    if (!relations_->GetDescendantUsers(group, true).empty() || relations_->GetDescendantGroups(group).size() > 1) {
      if (err) *err = "只允许删除空组";
      return false;
    }
    return groups_->DeleteGroup(std::move(group), err);
  }
  std::shared_ptr<Group> GetGroup(long id) override {
    OnOwnerThread();
    return groups_->GetGroup(id);
  }
  std::shared_ptr<Group> GetGroup(const std::string& group_name) override {
    OnOwnerThread();
    return groups_->GetGroup(group_name);
  }

  // ---- relations ----

  bool IsChild(std::shared_ptr<User> user, std::shared_ptr<Group> group) override {
    OnOwnerThread();
    // The single | is deliberate in effect: unlike ||, it evaluates both sides, so two null
    // arguments give two reports instead of one. The other relation queries do the same. The
    // dereferences below depend on this early return.
    if (!Present(user, "user != nullptr") | !Present(group, "group != nullptr")) return false;
    return relations_->IsChild(user->group_id, group->id);
  }
  bool IsChild(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group) override {
    OnOwnerThread();
    if (!Present(trader, "trader != nullptr") | !Present(group, "group != nullptr")) return false;
    return relations_->IsChild(trader->group_id, group->id);
  }
  bool IsChild(std::shared_ptr<Group> child, std::shared_ptr<Group> group) override {
    OnOwnerThread();
    if (!Present(child, "group1 != nullptr") | !Present(group, "group2 != nullptr")) return false;
    // A group is placed by its parent, where users and traders are placed by group_id. Passing
    // child->id here would ask whether the group lies in itself.
    return relations_->IsChild(child->parent_group_id, group->id);
  }
  bool IsDescendant(std::shared_ptr<User> user, std::shared_ptr<Group> group) override {
    OnOwnerThread();
    if (!Present(user, "user != nullptr") | !Present(group, "group != nullptr")) return false;
    return relations_->IsDescendant(user->group_id, group->id);
  }
  bool IsDescendant(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group) override {
    OnOwnerThread();
    if (!Present(trader, "trader != nullptr") | !Present(group, "group != nullptr")) return false;
    return relations_->IsDescendant(trader->group_id, group->id);
  }
  bool IsDescendant(std::shared_ptr<Group> child, std::shared_ptr<Group> group) override {
    OnOwnerThread();
    if (!Present(child, "group1 != nullptr") | !Present(group, "group2 != nullptr")) return false;
    // Uses the group's own id, not its parent's as IsChild does, so a group counts as a descendant
    // of itself.
    return relations_->IsDescendant(child->id, group->id);
  }
  bool IsDescendant(std::shared_ptr<User> user1, std::shared_ptr<User> user2) override {
    OnOwnerThread();
    if (!Present(user1, "user1 != nullptr") | !Present(user2, "user2 != nullptr")) return false;
    // Two members are compared through their groups. With group 3 below group 2, a user in 3 is a
    // descendant of a user in 2 but not the reverse; two users who are both in 2 are descendants
    // of each other.
    return relations_->IsDescendant(user1->group_id, user2->group_id);
  }
  bool IsDescendant(std::shared_ptr<Trader> trader1, std::shared_ptr<Trader> trader2) override {
    OnOwnerThread();
    if (!Present(trader1, "trader1 != nullptr") | !Present(trader2, "trader2 != nullptr")) return false;
    return relations_->IsDescendant(trader1->group_id, trader2->group_id);
  }
  bool IsDescendant(std::shared_ptr<User> user, std::shared_ptr<Trader> trader) override {
    OnOwnerThread();
    if (!Present(user, "user != nullptr") | !Present(trader, "trader != nullptr")) return false;
    return relations_->IsDescendant(user->group_id, trader->group_id);
  }
  bool IsDescendant(std::shared_ptr<Trader> trader, std::shared_ptr<User> user) override {
    OnOwnerThread();
    if (!Present(trader, "trader != nullptr") | !Present(user, "user != nullptr")) return false;
    return relations_->IsDescendant(trader->group_id, user->group_id);
  }
  bool IsDescendant(std::shared_ptr<Group> group, std::shared_ptr<User> user) override {
    OnOwnerThread();
    if (!Present(group, "group != nullptr") | !Present(user, "user != nullptr")) return false;
    // True when the group is the user's own group or lies below it, which makes it the test for
    // whether a group falls within a user's part of the tree.
    return relations_->IsDescendant(group->id, user->group_id);
  }
  bool IsDescendant(std::shared_ptr<Group> group, std::shared_ptr<Trader> trader) override {
    OnOwnerThread();
    if (!Present(group, "group != nullptr") | !Present(trader, "trader != nullptr")) return false;
    return relations_->IsDescendant(group->id, trader->group_id);
  }
  UserMap GetChildUsers(std::shared_ptr<Group> group, bool all_users) override {
    OnOwnerThread();
    return relations_->GetChildUsers(std::move(group), all_users);
  }
  TraderMap GetChildTraders(std::shared_ptr<Group> group) override {
    OnOwnerThread();
    return relations_->GetChildTraders(std::move(group));
  }
  GroupMap GetChildGroups(std::shared_ptr<Group> group) override {
    OnOwnerThread();
    return relations_->GetChildGroups(std::move(group));
  }
  UserMap GetDescendantUsers(std::shared_ptr<Group> group, bool all_users) override {
    OnOwnerThread();
    return relations_->GetDescendantUsers(std::move(group), all_users);
  }
  TraderMap GetDescendantTraders(std::shared_ptr<Group> group) override {
    OnOwnerThread();
    return relations_->GetDescendantTraders(std::move(group));
  }
  GroupMap GetDescendantGroups(std::shared_ptr<Group> group) override {
    OnOwnerThread();
    return relations_->GetDescendantGroups(std::move(group));
  }

  // ---- permissions and roles ----

  bool HasPermission(long permission, std::shared_ptr<const User> user) override {
    OnOwnerThread();
    return permissions_->HasPermission(permission, std::move(user));
  }
  std::shared_ptr<Role> AddRole(const Role& role, std::string* err) override {
    OnOwnerThread();
    return roles_->AddRole(role, err);
  }
  bool UpdateRole(std::shared_ptr<Role> role, const Role& values, std::string* err) override {
    OnOwnerThread();
    return roles_->UpdateRole(std::move(role), values, err);
  }
  bool DeleteRole(std::shared_ptr<Role> role, std::string* err) override {
    OnOwnerThread();
    return roles_->DeleteRole(std::move(role), err);
  }
  std::shared_ptr<Role> GetRole(long id) override {
    OnOwnerThread();
    return roles_->GetRole(id);
  }
  std::shared_ptr<Role> GetRole(const std::string& role_name) override {
    OnOwnerThread();
    return roles_->GetRole(role_name);
  }
  const RoleMap& GetRoleMap() const override {
    OnOwnerThread();
    return roles_->GetRoleMap();
  }

  bool AddTraderLoginRecords(TraderLoginRecords& record, std::string* err) override {
    OnOwnerThread();
    // Login records have no manager: they go straight to the database and nothing is kept in
    // memory here.
    return db_->Insert(record, err);
  }
  bool AddTraderLoginRecordBatch(std::vector<TraderLoginRecords>& records, std::string* err) override {
    OnOwnerThread();
    // An empty batch succeeds without opening a transaction.
    if (records.empty()) return true;
    if (!db_->BeginTransaction(err)) return false;
    bool ok = true;
    // Once an insert fails, the && skips the rest. With three records and the second failing, the
    // third is not tried and err keeps the second's message.
    for (auto& record : records) ok = ok && db_->Insert(record, err);
    std::string commit_err;
    // The commit rolls back when an insert failed.
    if (!db_->CommitTransaction(&commit_err)) {
      // The commit reports into its own string so that it cannot overwrite the insert's message,
      // which names the real cause. Its text reaches err only when all inserts went through.
      if (ok && err) *err = commit_err;
      return false;
    }
    // Still needed after a successful commit call: ok is false if an insert failed, and the caller
    // must then not take the batch as stored.
    return ok;
  }

 private:
  // The managers take no locks; a caller on another thread must post to the main thread.
  // The facade's own logger belongs to the main thread too, so the report goes through a
  // logger of the calling thread.
  void OnOwnerThread() const {
    // This detects misuse but does not prevent it: nothing is returned, so the calling method
    // carries on with its work after the report.
    if (std::this_thread::get_id() == owner_) return;
    jotlog::Logger local;
    local.With("c2", "user_group_role");
    LM_SOFT_ASSERT_TEXT(local, false, "called on the main thread");
  }
  // Reports a null argument under the given text and returns whether the pointer is set, so that
  // callers can use it as a condition. It logs through logger_, which is fine only on the main
  // thread.
  template <class T>
  bool Present(const std::shared_ptr<T>& member, const char* text) {
    return LM_SOFT_ASSERT_TEXT(logger_, member != nullptr, text);
  }

  // May be null outside a server run, so test it before use.
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<RoleManager> roles_;
  std::shared_ptr<GroupManager> groups_;
  std::shared_ptr<UserManager> users_;
  std::shared_ptr<TraderManager> traders_;
  std::shared_ptr<RelationManager> relations_;
  std::shared_ptr<PermissionManager> permissions_;
  jotlog::Logger logger_;
  // Set once at construction and never changed; the object cannot be handed over to another thread
  // later.
  std::thread::id owner_;
  // Bumped by every change that can move a user, trader or group (whether or not it went through).
  uint64_t revision_ = 0;
};

}  // namespace

// Call this on the thread that will use the object, since that thread becomes its owner. A
// non-null result does not mean the tables were read; Loaded tells that.
std::shared_ptr<UserGroupRole> UserGroupRole::Create(std::shared_ptr<Backend> backend, std::shared_ptr<DBAccess> db,
                                                     jotlog::Logger& logger,
                                                     std::shared_ptr<MessageCore> message_core, bool islp_mode) {
  return std::make_shared<UserGroupRoleImpl>(std::move(backend), std::move(db), logger, std::move(message_core),
                                             islp_mode);
}

// The two interfaces are unrelated types, so only a dynamic_cast can cross from one to the other
// through the object that implements both. It gives null for an implementation of UserGroupRole
// without PrehashedTraders. The pointer owns nothing and is valid only as long as users is.
PrehashedTraders* PrehashedTradersOf(UserGroupRole& users) { return dynamic_cast<PrehashedTraders*>(&users); }

}  // namespace lm
