/*
 * Keeps the live users in memory as shared objects and writes their changes through to the table.
 * Loading, adding and restoring go through Cache, which fills three maps: by id, by id for
 * operators only, and by name. Updates of password, group, role and alias check with IsCached that
 * the caller holds the very object in the map, set the field, write the row, put the old value
 * back if the write failed, and tell the listeners last. Deleted users leave the maps but stay in
 * the table, where Add finds them by name and reuses their row. The role manager must be filled
 * beforehand, because Cache asks it for roles.
 */
#include "users/user_manager.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_ops.h"
#include "foundation/bcrypt.h"
#include "foundation/fail.h"
#include "foundation/name_rule.h"
#include "foundation/soft_assert.h"
#include "db_tables/table_load.h"

namespace lm {

namespace {

// The lowest work factor; the hash routine raises it to its minimum of 4.
constexpr unsigned kUserHashRounds = 1;


// Methods hand out and expect the cached objects themselves, so a change made through one holder
// is seen by the others. Nothing here is locked; maps and objects belong to one thread.
class UserManagerImpl : public UserManager {
 public:
  UserManagerImpl(std::shared_ptr<RoleManager> roles, std::shared_ptr<GroupManager> groups,
                  std::shared_ptr<DBAccess> db, jotlog::Logger& logger, bool islp_mode)
      : roles_(std::move(roles)),
        groups_(std::move(groups)),
        db_(std::move(db)),
        logger_(logger.With("c3", "user_manager").Clone()),
        islp_mode_(islp_mode) {
    // Rows marked deleted are read but not cached, so GetUser does not see them while Add still
    // finds them in the table. A failed read does not stop construction: load_ keeps the outcome
    // and Loaded reports it.
    std::vector<User> rows;
    load_.Read(*db_, &rows);
    for (auto& row : rows) {
      if (!row.deleted) Cache(std::make_shared<User>(row));
    }
  }

  bool Loaded(std::string* err) const override { return load_.Loaded(err); }

  std::shared_ptr<User> AddUser(const User& user, std::string* err) override { return Add(user, nullptr, err); }
  std::shared_ptr<User> AddUserWithHash(const User& user, const std::string& password_hash,
                                        std::string* err) override {
    return Add(user, &password_hash, err);
  }

  // Serves both add methods; password_hash is null when the hash has to be made here. The refusals
  // come before the hashing, so a refused user costs no bcrypt run. With a ready hash
  // user.password must still be non-empty, though only the hash is stored.
  std::shared_ptr<User> Add(const User& user, const std::string* password_hash, std::string* err) {
    auto role = roles_->GetRole(user.role_id);
    if (!role) {
      Fail(err, "不存在编号为" + std::to_string(user.role_id) + "的角色");
      return nullptr;
    }
    if (!groups_->GetGroup(user.group_id)) {
      Fail(err, "不存在编号为" + std::to_string(user.group_id) + "的用户组");
      return nullptr;
    }
    // Checked before the lookup so that a revival never stores the hash of an empty password.
    if (user.user_name.empty() || user.password.empty()) {
      Fail(err, "用户名和密码不能为空");
      return nullptr;
    }
    if (!CheckName(user.user_name, "用户名", err) || !CheckName(user.alias_name, "别名", err)) return nullptr;
    User existing;
    bool found = false;
    // The table is asked rather than by_name_, because only the table still knows deleted users. A
    // failed lookup ends the call: taken for "not found", it could lead to a second row for an
    // existing name.
    if (!db::FindFirstByName(*db_, "user_name", user.user_name, &existing, &found, err)) return nullptr;
    if (found && !existing.deleted) {
      Fail(err, "用户名" + user.user_name + "已经存在");
      return nullptr;
    }
    // A fresh object, also for a revived name: whoever still holds the object from before the
    // deletion no longer passes IsCached with it.
    auto added = std::make_shared<User>(user);
    added->password = password_hash ? *password_hash : bcrypt::generateHash(user.password, kUserHashRounds);
    added->deleted = false;
    // A name taken again is someone else: what was issued to the earlier holder must not pass.
    added->credential_epoch = found ? existing.credential_epoch + 1 : 0;
    // An unknown name is inserted and gets its id from that, which Cache needs as key. A deleted
    // row is overwritten under its old id, and the listeners are not told. Example: a row deleted
    // at credential_epoch 3 comes back with 4, an unknown name starts at 0.
    if (!found) {
      if (!db_->Insert(*added, err)) return nullptr;
      LM_SOFT_ASSERT(logger_, added->id != -1);
      Cache(added);
      Notify(added);
      return added;
    }
    added->id = existing.id;
    if (!db_->Update(*added, err)) return nullptr;
    Cache(added);
    return added;
  }

  bool CheckPassword(const std::string& password, std::string* err) override {
    // An empty password is refused even without the rule, with the texts a new user's
    // empty password gets: the rule's own with islp_mode, the add refusal's without.
    if (!islp_mode_) return password.empty() ? Fail(err, "用户名和密码不能为空") : true;
    // Length is checked before the mix, and both work on bytes. Four Chinese characters in UTF-8
    // are 12 bytes and long enough, but each byte lands in the symbol branch, which gives one
    // class where two are needed.
    if (password.size() < 8) return Fail(err, "密码长度最少为8位");
    bool digit = false, letter = false, symbol = false;
    for (unsigned char c : password) {
      if (c >= '0' && c <= '9') {
        digit = true;
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        letter = true;
      } else {
        symbol = true;
      }
    }
    // Each bool adds 0 or 1: abcdefg! gives 0 + 1 + 1 = 2 and passes, 12345678 gives 1 and is
    // refused.
    if (digit + letter + symbol < 2) return Fail(err, "密码至少包含数字/字母/符号2种及以上");
    return true;
  }

  // Refuses only an empty password; CheckPassword is left to the caller. The hash is made after
  // IsCached, so an object that is not cached costs no bcrypt run.
  bool UpdateUserPassword(std::shared_ptr<User> user, const std::string& password, std::string* err,
                          bool all_users) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    LM_SOFT_ASSERT(logger_, user->id != -1);
    if (!LM_SOFT_ASSERT(logger_, !password.empty())) return Fail(err, "用户名和密码不能为空");
    if (!IsCached(user, all_users)) return Fail(err, "用户不存在");
    return StorePassword(user, bcrypt::generateHash(password, kUserHashRounds), err);
  }

  // The new epoch goes with the new hash, whoever hashed it: tokens issued before the change
  // stop passing.
  bool StorePassword(const std::shared_ptr<User>& user, const std::string& password_hash, std::string* err) {
    // Both old values are kept so that a refused write leaves the object equal to its row: epoch 0
    // becomes 1 together with the new hash, or stays 0 with the old one. Listeners run after the
    // write and see the stored state.
    const std::string old_hash = user->password;
    const long old_epoch = user->credential_epoch;
    user->password = password_hash;
    ++user->credential_epoch;
    if (!db_->Update(*user, err)) {
      user->password = old_hash;
      user->credential_epoch = old_epoch;
      return false;
    }
    Notify(user);
    return true;
  }

  // The hash is stored as given, without a look at its form. It must be one that
  // bcrypt::validatePassword can match, or the user is no longer found by password.
  bool UpdateUserPasswordWithHash(std::shared_ptr<User> user, const std::string& password_hash, std::string* err,
                                  bool all_users) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    if (!LM_SOFT_ASSERT(logger_, !password_hash.empty())) return Fail(err, "用户名和密码不能为空");
    if (!IsCached(user, all_users)) return Fail(err, "用户不存在");
    return StorePassword(user, password_hash, err);
  }

  bool UpdateUserGroup(std::shared_ptr<User> user, std::shared_ptr<Group> group, std::string* err,
                       bool all_users) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    if (!LM_SOFT_ASSERT(logger_, group != nullptr)) return false;
    LM_SOFT_ASSERT(logger_, user->id != -1);
    if (!IsCached(user, all_users)) return Fail(err, "用户不存在");
    return Change(user, &User::group_id, group->id, err);
  }

  bool UpdateUserRole(std::shared_ptr<User> user, std::shared_ptr<Role> role, std::string* err,
                      bool all_users) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    if (!LM_SOFT_ASSERT(logger_, role != nullptr)) return false;
    LM_SOFT_ASSERT(logger_, user->id != -1);
    if (!IsCached(user, all_users)) return Fail(err, "用户不存在");
    // A user that already has the trader role may be given it again; any other is refused. This
    // keeps operators_ right, since the update itself does not move a user between the maps.
    if (role->id != user->role_id && role->role_name == kDefaultRoleTrader) {
      return Fail(err, "用户不可变更角色为交易账户");
    }
    return Change(user, &User::role_id, role->id, err);
  }

  bool UpdateUserAlias(std::shared_ptr<User> user, const std::string& alias, std::string* err,
                       bool all_users) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    LM_SOFT_ASSERT(logger_, !alias.empty());
    if (!CheckName(alias, "别名", err)) return false;
    if (!IsCached(user, all_users)) return Fail(err, "用户不存在");
    return Change(user, &User::alias_name, alias, err);
  }

  bool MaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    // A set bit withholds a right, so bits are ORed in: mask 0 with permission 0x30 becomes 0x30.
    // A repeat changes nothing but is still written and announced.
    return Change(user, &User::permission_mask, user->permission_mask | permission, err);
  }

  bool UnmaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    // Clears just the named bits: 0x30 & ~0x10 leaves 0x20. A permission of -1 clears the whole
    // mask, since ~(-1) is 0.
    return Change(user, &User::permission_mask, user->permission_mask & ~permission, err);
  }

  bool DeleteUser(std::shared_ptr<User> user, std::string* err, bool all_users) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    if (!IsCached(user, all_users)) return Fail(err, "用户不存在");
    // The row is marked first and the maps are changed only after the write, so a failed write
    // leaves the user fully in place. Listeners get an object already marked deleted.
    // longest_name_ is not lowered; it stays a valid upper bound.
    user->deleted = true;
    if (!db_->Update(*user, err)) {
      user->deleted = false;
      return false;
    }
    all_users_.erase(user->id);
    operators_.erase(user->id);
    by_name_.erase(user->user_name);
    Notify(user);
    return true;
  }

  std::shared_ptr<User> GetUser(long id, bool all_users) override {
    const UserMap& users = all_users ? all_users_ : operators_;
    auto it = users.find(id);
    return it == users.end() ? nullptr : it->second;
  }

  std::shared_ptr<User> GetUser(const std::string& user_name, bool all_users) override {
    if (!LM_SOFT_ASSERT(logger_, !user_name.empty())) return nullptr;
    if (user_name.size() > longest_name_) return nullptr;
    if (all_users) {
      auto it = by_name_.find(user_name);
      return it == by_name_.end() ? nullptr : it->second;
    }
    // operators_ is keyed by id, so a name is found by walking it; by_name_ would also return
    // trader users.
    for (auto& [id, user] : operators_) {
      if (user->user_name == user_name) return user;
    }
    return nullptr;
  }

  std::shared_ptr<User> GetUser(const std::string& user_name, const std::string& password,
                                bool all_users) override {
    if (user_name.empty() || password.empty() || user_name.size() > longest_name_) return nullptr;
    if (all_users) {
      auto it = by_name_.find(user_name);
      if (it == by_name_.end() || !bcrypt::validatePassword(password, it->second->password)) return nullptr;
      return it->second;
    }
    for (auto& [id, user] : operators_) {
      // The name is compared first, so the costly bcrypt call is not made for users of other
      // names.
      if (user->user_name == user_name && bcrypt::validatePassword(password, user->password)) return user;
    }
    return nullptr;
  }

  // Returns the live map, not a copy: adding, deleting or restoring a user changes it under a
  // caller that is walking it.
  const UserMap& GetUserMap(bool all_users) const override { return all_users ? all_users_ : operators_; }

  void AddUserUpdateListener(const std::string& key, UpdateListener fn) override {
    if (!LM_SOFT_ASSERT(logger_, !key.empty())) return;
    // One listener per key; a second registration under the same key replaces the first.
    listeners_[key] = std::move(fn);
  }

  void RemoveUserUpdateListener(const std::string& key) override {
    if (!LM_SOFT_ASSERT(logger_, !key.empty())) return;
    listeners_.erase(key);
  }

  bool RestoreUser(std::shared_ptr<User> user, std::string* err) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    // Accepts only an object still marked deleted whose id and name are free in the maps. If Add
    // has revived the row meanwhile, its id is taken again and the call is refused, so two objects
    // cannot stand for one row.
    if (!user->deleted || all_users_.count(user->id) || by_name_.count(user->user_name)) {
      return Fail(err, "用户不存在");
    }
    user->deleted = false;
    if (!db_->Update(*user, err)) {
      user->deleted = true;
      return false;
    }
    Cache(user);
    Notify(user);
    return true;
  }

 private:
  // Puts a live user into the maps; into the operator users when its role exists and is
  // not the trader role.
  void Cache(const std::shared_ptr<User>& user) {
    all_users_[user->id] = user;
    by_name_[user->user_name] = user;
    longest_name_ = std::max(longest_name_, user->user_name.size());
    // A user whose role is not found gets into all_users_ and by_name_ only, so calls with
    // all_users false do not see it.
    auto role = roles_->GetRole(user->role_id);
    if (role && role->role_name != kDefaultRoleTrader) operators_[user->id] = user;
  }

  // Compares the pointer, not just the id. A copy with the same id is refused, because a change to
  // it would reach the row but not the object that lookups return. user must not be null.
  bool IsCached(const std::shared_ptr<User>& user, bool all_users) const {
    const UserMap& users = all_users ? all_users_ : operators_;
    auto it = users.find(user->id);
    return it != users.end() && it->second == user;
  }

  // Sets one field of the cached user and writes the row; a failed write puts the old
  // value back, so memory never claims what the table does not hold.
  template <class F, class V>
  bool Change(const std::shared_ptr<User>& user, F User::*field, V value, std::string* err) {
    // value is a copy made at the call, so an argument that refers to the field itself, such as
    // the user's own alias, survives the move out of the field.
    F old = std::move(user.get()->*field);
    user.get()->*field = std::move(value);
    if (!db_->Update(*user, err)) {
      user.get()->*field = std::move(old);
      return false;
    }
    Notify(user);
    return true;
  }

  void Notify(const std::shared_ptr<const User>& user) {
    // A listener may change the registry; call the ones registered when the change happened.
    auto listeners = listeners_;
    for (auto& [key, fn] : listeners) fn(user);
  }

  std::shared_ptr<RoleManager> roles_;
  std::shared_ptr<GroupManager> groups_;
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  TableLoad load_;
  const bool islp_mode_;
  std::map<std::string, UpdateListener> listeners_;
  UserMap all_users_;
  UserMap operators_;
  std::unordered_map<std::string, std::shared_ptr<User>> by_name_;
  // The longest name any user had: a longer one (of any length a request carries) is answered
  // without hashing it.
  size_t longest_name_ = 0;
};

}  // namespace

std::shared_ptr<UserManager> UserManager::Create(std::shared_ptr<RoleManager> roles,
                                                 std::shared_ptr<GroupManager> groups,
                                                 std::shared_ptr<DBAccess> db, jotlog::Logger& logger,
                                                 bool islp_mode) {
  // The implementation sits in an unnamed namespace, so other files reach it only through the
  // interface returned here.
  return std::make_shared<UserManagerImpl>(std::move(roles), std::move(groups), std::move(db), logger, islp_mode);
}

}  // namespace lm
