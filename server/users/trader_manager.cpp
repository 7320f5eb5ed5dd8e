/*
 * Keeps the live traders in memory, by id and by name, on top of their table, and keeps each in
 * step with the user of the same name and, for a BACKEND trader, with the back end's account of
 * that name. One change can touch all three without a transaction around them here, so the methods
 * order their steps and undo the earlier ones by hand when a later one fails. Lookups hand out the
 * cached object itself, and the update and delete methods refuse any other pointer. Login status
 * arrives through a listener that lives as long as the manager.
 */
#include "users/trader_manager.h"
#include "users/prehashed_traders.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_ops.h"
#include "foundation/bcrypt.h"
#include "foundation/fail.h"
#include "foundation/name_rule.h"
#include "foundation/soft_assert.h"
#include "message/message_records.h"
#include "db_tables/table_load.h"

namespace lm {

namespace {

// Used for the hashes made in this class and in HashTraderPassword, so a hash computed beforehand
// costs the same as one made here.
constexpr unsigned kHashRounds = 1;


// The parts are joined without a separator: "A", "B" and "C" give "ABC". Accounts keep a copy of
// this name, so it is set again whenever their server changes.
std::string ServerName(const BackendServer& server) { return server.broker + server.seat + server.channel; }

// The maps carry no lock, so calls to the manager and the back end's listener must not run at the
// same time.
class TraderManagerImpl : public TraderManager {
 public:
  TraderManagerImpl(std::shared_ptr<Backend> backend, std::shared_ptr<RoleManager> roles,
                    std::shared_ptr<GroupManager> groups, std::shared_ptr<UserManager> users,
                    std::shared_ptr<DBAccess> db, jotlog::Logger& logger, std::shared_ptr<MessageCore> message_core)
      : backend_(std::move(backend)),
        roles_(std::move(roles)),
        groups_(std::move(groups)),
        users_(std::move(users)),
        db_(std::move(db)),
        logger_(logger.With("c3", "trader_manager").Clone()),
        message_core_(std::move(message_core)) {
    std::vector<Trader> rows;
    load_.Read(*db_, &rows);
    for (auto& row : rows) {
      // Deleted rows never enter the maps, which is why Add asks the database, and not by_name_,
      // whether a name was used before.
      if (row.deleted) continue;
      auto trader = std::make_shared<Trader>(row);
      // Status belongs to the running process, so the stored text and number are both replaced:
      // INVALID for a trader without a back-end account, otherwise BEFORE_LOGIN or what the
      // account reports now.
      trader->status_msg.clear();
      if (trader->trader_type != TraderType::BACKEND) {
        trader->status = static_cast<int>(TraderStatus::INVALID);
      } else {
        trader->status = static_cast<int>(TraderStatus::BEFORE_LOGIN);
        if (auto account = backend_ ? backend_->GetBackendAccount(trader->trader_name) : nullptr) {
          trader->status = account->status;
          trader->status_msg = account->status_msg;
        }
      }
      by_id_[trader->id] = trader;
      by_name_[trader->trader_name] = trader;
      longest_name_ = std::max(longest_name_, trader->trader_name.size());
    }
    if (backend_) {
      // The object's address serves as the key: no two managers alive at once share it, so the
      // destructor removes only its own listener.
      listener_key_ = std::to_string(reinterpret_cast<std::uintptr_t>(this));
      // Registered after the maps are filled, so a report can find its trader. The callback holds
      // a raw this, which is valid only because the destructor removes the listener.
      backend_->SetBackendAccountListener(listener_key_,
                                          [this](std::shared_ptr<BackendAccount> account) { OnBackendAccount(account); });
    }
  }

  ~TraderManagerImpl() override {
    if (backend_) backend_->DeleteBackendAccountListener(listener_key_);
  }

  bool Loaded(std::string* err) const override { return load_.Loaded(err); }

  std::shared_ptr<Trader> AddTrader(const Trader& trader, std::string* err) override {
    return Add(trader, nullptr, err);
  }
  std::shared_ptr<Trader> AddTraderWithHash(const Trader& trader, const std::string& password_hash,
                                            std::string* err) override {
    return Add(trader, &password_hash, err);
  }

  // Shared by both public adds; a null password_hash means the hash is made here. The checks come
  // first, then the user, the back-end account and the trader row, and the cache last, so a
  // failure at any point has only the earlier steps to undo.
  std::shared_ptr<Trader> Add(const Trader& trader, const std::string* password_hash, std::string* err) {
    if (!groups_->GetGroup(trader.group_id)) {
      Fail(err, "不存在编号为" + std::to_string(trader.group_id) + "的组");
      return nullptr;
    }
    // The clear password is required even when a hash is given, because the password rule and the
    // back-end account work from the clear text.
    if (trader.trader_name.empty() || trader.password.empty()) {
      Fail(err, "账户名和密码不能为空");
      return nullptr;
    }
    if (!CheckName(trader.trader_name, "账户名", err) || !CheckName(trader.alias_name, "别名", err)) return nullptr;
    if (trader.trader_type == TraderType::INVALID) {
      Fail(err, "账户类型不能为空");
      return nullptr;
    }
    // A deleted row still holds its name. If row 7 was a deleted "t1", adding "t1" again writes
    // the new values over row 7 and the trader comes back with id 7; a live row refuses the name.
    Trader existing;
    bool found = false;
    if (!db::FindFirstByName(*db_, "trader_name", trader.trader_name, &existing, &found, err)) return nullptr;
    if (found && !existing.deleted) {
      Fail(err, "用户名" + trader.trader_name + "已经存在");
      return nullptr;
    }

    // This also checks the role and the password rule, and when it fails nothing has been stored
    // that needs undoing here.
    auto user = AddTraderUser(trader, password_hash, err);
    if (!user) return nullptr;
    std::shared_ptr<BackendAccount> account;
    if (trader.trader_type == TraderType::BACKEND) {
      account = AddBackendAccount(trader, err);
      // The user already exists at this point and would keep the name taken without a trader
      // behind it.
      if (!account) {
        UndoAddUser(user);
        return nullptr;
      }
    }
    auto added = std::make_shared<Trader>(trader);
    added->password = password_hash ? *password_hash : bcrypt::generateHash(trader.password, kHashRounds);
    added->deleted = false;
    bool stored;
    if (found) {
      added->id = existing.id;
      stored = db_->Update(*added, err);
    } else {
      stored = db_->Insert(*added, err);
      // The id becomes the key in by_id_, so Insert has to have filled it in. The assertion's
      // result is not used, and the add goes on either way.
      if (stored) LM_SOFT_ASSERT_TEXT(logger_, added->id != -1, "trader->id != -1");
    }
    // Undone in the reverse of the order in which they were made: the account, if there is one,
    // then the user.
    if (!stored) {
      if (account) UndoAddAccount(account);
      UndoAddUser(user);
      return nullptr;
    }
    // Both maps take the same object, so a change made through one lookup is seen through the
    // other.
    by_id_[added->id] = added;
    by_name_[added->trader_name] = added;
    longest_name_ = std::max(longest_name_, added->trader_name.size());
    return added;
  }

  bool UpdateTraderPassword(std::shared_ptr<Trader> trader, const std::string& password, std::string* err) override {
    return UpdatePassword(std::move(trader), password, nullptr, err);
  }
  bool UpdateTraderPasswordWithHash(std::shared_ptr<Trader> trader, const std::string& password,
                                    const std::string& password_hash, std::string* err) override {
    return UpdatePassword(std::move(trader), password, &password_hash, err);
  }

  // The trader and its trader user both keep one hash of password: password_hash when given.
  bool UpdatePassword(std::shared_ptr<Trader> trader, const std::string& password, const std::string* password_hash,
                      std::string* err) {
    // A null trader returns false with err left as it was; an id of -1 is only reported here, and
    // IsCached then decides.
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader != nullptr")) return false;
    LM_SOFT_ASSERT_TEXT(logger_, trader->id != -1, "trader->id != -1");
    if (!LM_SOFT_ASSERT_TEXT(logger_, !password.empty(), "!password.empty()")) return Fail(err, "账户名和密码不能为空");
    if (!IsCached(trader)) return Fail(err, "账户不存在");
    auto user = TraderUser(*trader, err);
    if (!user) return false;
    // Checked before anything changes. A BACKEND trader's password is set by its broker and is not
    // held to this rule.
    if (trader->trader_type == TraderType::FRONT && !users_->CheckPassword(password, err)) return false;
    // The back end's change is undone with its enciphered password; the trader user, whose
    // old clear password is unknown, changes last.
    std::shared_ptr<BackendAccount> account;
    BackendAccount old_account;
    // The account gets the clear password, and passing true below has the back end encipher it.
    // The copy in old_account is already enciphered, so the undo passes false.
    auto set_password = [&](BackendAccount& values) { values.password = password; };
    if (!ChangeOwnAccount(*trader, set_password, true, &account, &old_account, err)) return false;
    // Made once and stored twice: bcrypt salts each hash, so a second call would give the trader
    // and its user different strings for the same password.
    const std::string new_hash = password_hash ? *password_hash : bcrypt::generateHash(password, kHashRounds);
    return StoreTraderChange(
        trader, &Trader::password, new_hash,
        [&] { return users_->UpdateUserPasswordWithHash(user, new_hash, err, true); }, account, old_account, err);
  }

  bool UpdateTraderGroup(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group, std::string* err) override {
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader != nullptr")) return false;
    if (!LM_SOFT_ASSERT_TEXT(logger_, group != nullptr, "group != nullptr")) return false;
    LM_SOFT_ASSERT_TEXT(logger_, trader->id != -1, "trader->id != -1");
    if (!IsCached(trader)) return Fail(err, "账户不存在");
    auto user = TraderUser(*trader, err);
    if (!user) return false;
    // The null account tells StoreTraderChange that the back end was not touched, so a failure
    // puts back the trader row alone.
    return StoreTraderChange(
        trader, &Trader::group_id, group->id, [&] { return users_->UpdateUserGroup(user, group, err, true); },
        nullptr, BackendAccount(), err);
  }

  // Only BACKEND traders have a server. The account changes first and the trader row second; the
  // trader user holds no server, so it is left out.
  bool UpdateTraderServer(std::shared_ptr<Trader> trader, long server_id, std::string* err) override {
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader != nullptr")) return false;
    LM_SOFT_ASSERT_TEXT(logger_, server_id != -1, "server_id != -1");
    if (!IsCached(trader)) return Fail(err, "账户不存在");
    if (trader->trader_type != TraderType::BACKEND) return Fail(err, "非后端账户不可修改服务器");
    auto account = BackendAccountOf(*trader, err);
    if (!account) return false;
    // Copied before the update, as the values to return to if the trader row cannot be written.
    const BackendAccount old_account = *account;
    if (!UpdateBackendAccountServer(account, server_id, err)) return false;
    const long old_server = trader->server_id;
    trader->server_id = server_id;
    // Update writes from the object, so the new id is set in memory first and must be taken back
    // by hand when the write fails.
    if (!db_->Update(*trader, err)) {
      trader->server_id = old_server;
      UndoAccountChange(account, old_account);
      return false;
    }
    return true;
  }

  bool UpdateTraderAlias(std::shared_ptr<Trader> trader, const std::string& alias, std::string* err) override {
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader != nullptr")) return false;
    LM_SOFT_ASSERT_TEXT(logger_, !alias.empty(), "!alias_name.empty()");
    if (!CheckName(alias, "别名", err)) return false;
    if (!IsCached(trader)) return Fail(err, "账户不存在");
    auto user = TraderUser(*trader, err);
    if (!user) return false;
    std::shared_ptr<BackendAccount> account;
    BackendAccount old_account;
    auto set_alias = [&](BackendAccount& values) { values.alias_name = alias; };
    // Encipher is false because the copied values carry a password that is already enciphered;
    // enciphering it again would make it unusable for the login.
    if (!ChangeOwnAccount(*trader, set_alias, false, &account, &old_account, err)) return false;
    return StoreTraderChange(
        trader, &Trader::alias_name, alias, [&] { return users_->UpdateUserAlias(user, alias, err, true); }, account,
        old_account, err);
  }

  std::shared_ptr<Trader> GetTrader(long id) override {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Trader> GetTrader(const std::string& trader_name) override {
    if (!LM_SOFT_ASSERT_TEXT(logger_, !trader_name.empty(), "!trader_name.empty()")) return nullptr;
    if (trader_name.size() > longest_name_) return nullptr;
    auto it = by_name_.find(trader_name);
    return it == by_name_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Trader> GetTrader(const std::string& trader_name, const std::string& password) override {
    if (!LM_SOFT_ASSERT_TEXT(logger_, !trader_name.empty() && !password.empty(),
                                "!trader_name.empty() && !password.empty()")) {
      return nullptr;
    }
    if (trader_name.size() > longest_name_) return nullptr;
    auto it = by_name_.find(trader_name);
    // An unknown name and a wrong password both give null. The stored text is a bcrypt hash that
    // holds its own salt, so the password is validated against it and not hashed anew and
    // compared.
    if (it == by_name_.end() || !bcrypt::validatePassword(password, it->second->password)) return nullptr;
    return it->second;
  }

  // The trader row goes first and the back end's account last: only the account's deletion
  // cannot be taken back, so no later step can fail after it.
  bool DeleteTrader(std::shared_ptr<Trader> trader, std::string* err) override {
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader != nullptr")) return false;
    if (!IsCached(trader)) return Fail(err, "账户不存在");
    auto user = TraderUser(*trader, err);
    if (!user) return false;
    // Found before the first write, so a BACKEND trader whose account is missing is refused with
    // nothing to undo. For other types it stays null and the last step is skipped.
    std::shared_ptr<BackendAccount> account;
    if (trader->trader_type == TraderType::BACKEND) {
      account = BackendAccountOf(*trader, err);
      if (!account) return false;
    }
    trader->deleted = true;
    if (!db_->Update(*trader, err)) {
      trader->deleted = false;
      return false;
    }
    // The row is already written as deleted, so putting the flag back takes a second write, which
    // RestoreRow makes.
    if (!users_->DeleteUser(user, err, true)) {
      RestoreRow(trader, &Trader::deleted, false);
      return false;
    }
    if (account && !backend_->DeleteBackendAccount(account, err)) {
      // A string of its own, so that err keeps the reason for the failed account deletion and not
      // that of the undo.
      std::string undo_error;
      if (!users_->RestoreUser(user, &undo_error)) LogUndoFailure(*trader, "restore trader user", undo_error);
      RestoreRow(trader, &Trader::deleted, false);
      return false;
    }
    // Until every step has succeeded, lookups still find the trader. longest_name_ is not lowered:
    // it is only an upper bound, and one that is too high costs no more than a map lookup.
    by_id_.erase(trader->id);
    by_name_.erase(trader->trader_name);
    return true;
  }

  // This is the live map and not a copy: Add and DeleteTrader change it, so a loop over it must
  // not call them.
  const TraderMap& GetTraderMap() const override { return by_id_; }

 private:
  // Builds the user that mirrors the trader: same name, alias and group, with the default trader
  // role and no permission bits set. A missing role fails the whole add.
  std::shared_ptr<User> AddTraderUser(const Trader& trader, const std::string* password_hash, std::string* err) {
    auto role = roles_->GetRole(std::string(kDefaultRoleTrader));
    if (!role) {
      Fail(err, "系统不存在交易员角色");
      return nullptr;
    }
    User user;
    user.user_name = trader.trader_name;
    user.password = trader.password;
    user.alias_name = trader.alias_name;
    user.group_id = trader.group_id;
    user.role_id = role->id;
    user.permission_mask = 0;
    // Broker passwords are the broker's business; front passwords follow the server's rule.
    if (trader.trader_type == TraderType::FRONT && !users_->CheckPassword(trader.password, err)) return nullptr;
    // With a given hash the user stores the same string as the trader row; without one, AddUser
    // receives the clear password.
    return password_hash ? users_->AddUserWithHash(user, *password_hash, err) : users_->AddUser(user, err);
  }

  std::shared_ptr<BackendAccount> AddBackendAccount(const Trader& trader, std::string* err) {
    if (trader.trader_type != TraderType::BACKEND) {
      Fail(err, "非后端账户");
      return nullptr;
    }
    if (trader.server_id == -1) {
      Fail(err, "后端账户的服务器信息不允许为空");
      return nullptr;
    }
    // Without a back end the server counts as missing. A server found here therefore also proves
    // that backend_ is set for the call at the end.
    auto server = backend_ ? backend_->GetBackendServer(trader.server_id) : nullptr;
    if (!server) {
      Fail(err, "后端账户的服务器不存在");
      return nullptr;
    }
    BackendAccount account;
    account.user_name = trader.trader_name;
    account.alias_name = trader.alias_name;
    account.password = trader.password;
    account.server_id = trader.server_id;
    account.server_name = ServerName(*server);
    account.status = static_cast<int>(BackendAccountStatus::BEFORE_LOGIN);
    return backend_->AddBackendAccount(account, err);
  }

  // The caller has already found the account through backend_, so it is not tested for null again.
  bool UpdateBackendAccountServer(const std::shared_ptr<BackendAccount>& account, long server_id,
                                  std::string* err) {
    auto server = backend_->GetBackendServer(server_id);
    if (!server) return Fail(err, "目标服务器不存在");
    // A full copy with two fields changed: the update takes a complete set of values, and the
    // copied password is already enciphered, hence the false.
    BackendAccount values = *account;
    values.server_id = server_id;
    values.server_name = ServerName(*server);
    return backend_->UpdateBackendAccount(account, values, err, false);
  }

  // The back end's login results: the trader of the account's name takes its status, and a
  // drop from a logged-in (or not yet answered) state is announced on the trader's channel.
  void OnBackendAccount(const std::shared_ptr<BackendAccount>& account) {
    if (!account) return;
    if (!LM_SOFT_ASSERT_TEXT(logger_, !account->user_name.empty(), "!trader_name.empty()")) return;
    // A report for a name without a cached trader is dropped. That includes a trader still being
    // added, since Add fills the maps last.
    auto it = by_name_.find(account->user_name);
    if (it == by_name_.end()) return;
    Trader& trader = *it->second;
    // Read before the status is overwritten below, so one drop gives one notice: LOGINED to
    // DISCONNECTED sends it, and a second DISCONNECTED finds the trader already down.
    const bool was_up = trader.status == static_cast<int>(TraderStatus::BEFORE_LOGIN) ||
                        trader.status == static_cast<int>(TraderStatus::LOGINED);
    if (message_core_ && was_up && account->status == static_cast<int>(BackendAccountStatus::DISCONNECTED)) {
      SendDropNotice(trader);
    }
    // The number is copied from one enum's values to the other's, so BackendAccountStatus and
    // TraderStatus must number their shared states alike.
    trader.status = account->status;
    trader.status_msg = account->status_msg;
  }

  void SendDropNotice(const Trader& trader) {
    auto channel = message_core_->GetChannel(AccountMonitorChannelTitle(trader.trader_name), nullptr);
    auto user = users_->GetUser(trader.trader_name, true);
    // The notice is optional: without the channel or the user none is sent, and the caller still
    // updates the status.
    if (!channel || !user) return;
    Message message;
    message.id = -1;
    message.type = MessageTypeText;
    message.content.text = user->user_name + " 后端账户掉线";
    message.channel_id = channel->id;
    // The trader's own user appears as the sender, which is why it has to be looked up first.
    message.sender_user_id = user->id;
    message.sender_alias = user->alias_name;
    message_core_->SendLMMessage(message, nullptr, false);
  }

  // Compares pointers and not ids, so a copy, or a trader deleted since the caller looked it up,
  // is refused; a change to either would miss the object that lookups return. The trader must not
  // be null.
  bool IsCached(const std::shared_ptr<Trader>& trader) const {
    auto it = by_id_.find(trader->id);
    return it != by_id_.end() && it->second == trader;
  }

  // The link between a trader and its user is the name alone, so the two names must stay equal; no
  // method here renames a trader. A missing user means the two are out of step, so it is logged as
  // well as reported.
  std::shared_ptr<User> TraderUser(const Trader& trader, std::string* err) {
    auto user = users_->GetUser(trader.trader_name, true);
    if (!LM_SOFT_ASSERT_TEXT(logger_, user != nullptr, "user")) Fail(err, "用户不存在");
    return user;
  }

  // Having no back end and having no account of that name give the same message.
  std::shared_ptr<BackendAccount> BackendAccountOf(const Trader& trader, std::string* err) {
    auto account = backend_ ? backend_->GetBackendAccount(trader.trader_name) : nullptr;
    if (!account) Fail(err, "后端账户不存在");
    return account;
  }

  // Undo steps of a change that failed later on. Their own failures are logged: the
  // caller already reports the first failure.
  void UndoAddUser(const std::shared_ptr<User>& user) {
    std::string e;
    if (!users_->DeleteUser(user, &e, true)) LogUndoFailure(user->user_name, "delete trader user", e);
  }
  // Called only after the account was added, so backend_ is set.
  void UndoAddAccount(const std::shared_ptr<BackendAccount>& account) {
    std::string e;
    if (!backend_->DeleteBackendAccount(account, &e)) LogUndoFailure(account->user_name, "delete backend account", e);
  }
  void UndoAccountChange(const std::shared_ptr<BackendAccount>& account, const BackendAccount& old_values) {
    std::string e;
    // old_values came from the stored account, so its password is already enciphered.
    if (!backend_->UpdateBackendAccount(account, old_values, &e, false)) {
      LogUndoFailure(account->user_name, "restore backend account", e);
    }
  }
  // For a backend trader, changes its backend account by edit(values) first (encipher: the
  // values' password is clear text); *account and *old_account receive what to undo.
  // Other traders have no account to change. False, with the message: not changed.
  template <class Edit>
  bool ChangeOwnAccount(const Trader& trader, Edit edit, bool encipher, std::shared_ptr<BackendAccount>* account,
                        BackendAccount* old_account, std::string* err) {
    // True with *account left null, which later tells StoreTraderChange that there is no account
    // to undo.
    if (trader.trader_type != TraderType::BACKEND) return true;
    *account = BackendAccountOf(trader, err);
    if (!*account) return false;
    *old_account = **account;
    // The edit works on a copy, so the update receives new values apart from the current account,
    // and *old_account has been filled by then.
    BackendAccount values = **account;
    edit(values);
    return backend_->UpdateBackendAccount(*account, values, err, encipher);
  }
  // Sets a field of the trader's row, then of its trader user (to_user); a failure puts back
  // what had changed: the row, and the backend account (when given) to old_account.
  template <class F, class ToUser>
  bool StoreTraderChange(const std::shared_ptr<Trader>& trader, F Trader::*field, std::type_identity_t<F> value,
                         ToUser to_user, const std::shared_ptr<BackendAccount>& account, const BackendAccount& old_account,
                         std::string* err) {
    // F is deduced from the field alone, because type_identity_t keeps value out of the deduction;
    // value then converts to the field's type.
    F old_value = trader.get()->*field;
    trader.get()->*field = std::move(value);
    if (!db_->Update(*trader, err)) {
      // The row was not written, so restoring the object in memory is enough here.
      trader.get()->*field = std::move(old_value);
      if (account) UndoAccountChange(account, old_account);
      return false;
    }
    if (!to_user()) {
      // Here the row does hold the new value, so the old one has to be written back as well.
      RestoreRow(trader, field, std::move(old_value));
      if (account) UndoAccountChange(account, old_account);
      return false;
    }
    return true;
  }
  // Memory gets the old value even if the write fails. The table may then keep the newer value
  // until the row is next written, and the log entry is the trace of that.
  template <class F>
  void RestoreRow(const std::shared_ptr<Trader>& trader, F Trader::*field, F old_value) {
    trader.get()->*field = std::move(old_value);
    std::string e;
    if (!db_->Update(*trader, &e)) LogUndoFailure(*trader, "restore trader row", e);
  }
  void LogUndoFailure(const Trader& trader, const char* step, const std::string& error) {
    LogUndoFailure(trader.trader_name, step, error);
  }
  void LogUndoFailure(const std::string& name, const char* step, const std::string& error) {
    logger_.With("trader_name", name).With("step", step).With("error", error).Error("undo failed");
  }

  // backend_ and message_core_ may be null and are tested before use; the other managers and db_
  // are used without a test and must be given.
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<RoleManager> roles_;
  std::shared_ptr<GroupManager> groups_;
  std::shared_ptr<UserManager> users_;
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  std::shared_ptr<MessageCore> message_core_;
  std::string listener_key_;
  TableLoad load_;
  // by_id_ and by_name_ hold the same objects, and an entry enters or leaves both together.
  TraderMap by_id_;
  std::unordered_map<std::string, std::shared_ptr<Trader>> by_name_;
  // The longest name any trader had: a longer one (of any length a request carries) is answered
  // without hashing it.
  size_t longest_name_ = 0;
};

}  // namespace

std::shared_ptr<TraderManager> TraderManager::Create(std::shared_ptr<Backend> backend,
                                                     std::shared_ptr<RoleManager> roles,
                                                     std::shared_ptr<GroupManager> groups,
                                                     std::shared_ptr<UserManager> users, std::shared_ptr<DBAccess> db,
                                                     jotlog::Logger& logger,
                                                     std::shared_ptr<MessageCore> message_core) {
  return std::make_shared<TraderManagerImpl>(std::move(backend), std::move(roles), std::move(groups),
                                             std::move(users), std::move(db), logger, std::move(message_core));
}

// Gives a hash to pass to AddTraderWithHash or UpdateTraderPasswordWithHash. It touches no manager
// state, so the slow hashing can be done away from the manager's thread.
std::string HashTraderPassword(const std::string& password) { return bcrypt::generateHash(password, kHashRounds); }

}  // namespace lm
