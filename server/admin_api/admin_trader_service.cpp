/*
 * Adds and deletes trading accounts by first testing the request against the trade mode in force
 * for the group, then changing the user store, the mode config and the live front core in that
 * order. A group may inherit its mode: the config returned for it then carries the group_id of an
 * ancestor, and many rules turn on that comparison. In PROXY mode, backend_id in the config links
 * the one backend account, and -1 means none; adding the backend account sets the link, deleting
 * it clears the link. Refusals come back as null or false with a text in err, which is logged too.
 */
#include "admin_api/admin_trader_service.h"

#include <cmath>
#include <deque>

#include "allocation/position_divider.h"
#include "foundation/fail.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "market/backend.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

// The mode in a config is compared as an int, and the switch in CheckAddFrontTrader needs
// constants for its labels.
constexpr int kProxy = static_cast<int>(TradeMode::PROXY);
constexpr int kReal = static_cast<int>(TradeMode::REAL);
constexpr int kSim = static_cast<int>(TradeMode::SIM);

std::string GroupMissing(int64_t id) { return "参数错误:账户创建失败, 账户所在组(" + std::to_string(id) + ")不存在"; }

class AdminTraderServiceImpl final : public AdminTraderService {
 public:
  AdminTraderServiceImpl(std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeCore> trade_core,
                         std::shared_ptr<Backend> backend, std::shared_ptr<PositionDivider> divider,
                         std::shared_ptr<FrontCore> front_core, jotlog::Logger& logger)
      : users_(std::move(users)), trade_core_(std::move(trade_core)), backend_(std::move(backend)),
        modes_(trade_core_->GetTradeModeConfigManager()), divider_(std::move(divider)),
        front_core_(std::move(front_core)), logger_(logger.With("c3", "admin_trader_service").Clone()) {}

  // Type names must match exactly, so "front" is refused as a bad format. The two helpers write
  // err and their own log entry, which is why their result is returned at once and does not reach
  // the log call at the end.
  std::shared_ptr<Trader> AddTrader(const TraderInfo& info, std::string* err) override {
    std::string text;
    if (info.account_name.empty() || info.password.empty()) {
      text = "参数错误:账户创建失败, 账户名密码不允许为空";
    } else if (info.account_type.empty()) {
      text = "参数错误:账户创建失败,  账户类型不允许为空";
    } else if (info.account_type == "BACKEND") {
      return AddBackendTrader(info, err);
    } else if (info.account_type == "FRONT") {
      return AddFrontTrader(info, err);
    } else {
      text = "参数错误:账户创建失败, 账户类型格式错误";
      logger_.With("trader_type", info.account_type);
    }
    if (err) *err = text;
    logger_.With("fun", "AddTrader").With("trader_name", info.account_name).With("msg", text).Info("add trader failed");
    return nullptr;
  }

  void UpdateTrader() override {}

  bool DeleteTrader(std::shared_ptr<Trader> trader, bool& remove_position_details, std::string* err) override {
    std::string own;
    // A null err is pointed at a local string, so the checks can write to it and the log call
    // below can read it.
    if (!err) err = &own;
    bool unlink = false;
    std::shared_ptr<TradeModeConfig> config;
    bool ok = true;
    if (trader->trader_type == TraderType::FRONT) {
      ok = CheckDeleteFrontTrader(*trader, err);
    } else if (trader->trader_type == TraderType::BACKEND) {
      ok = CheckDeleteBackendTrader(*trader, &unlink, &config, err);
    }
    // The checks run before this call because they need the account still in the store, and a
    // refusal must leave everything as it was.
    if (ok) ok = users_->DeleteTrader(trader, err);
    if (!ok) {
      logger_.With("fun", "DeleteTrader").With("trader_name", trader->trader_name).With("msg", *err)
          .Info("delete trader failed");
      return false;
    }
    // Unlinked only once the account is gone, so a failed delete leaves the group as it was.
    if (unlink) {
      // This is the one place that writes the flag, and it only sets it to true; a caller has to
      // start it at false.
      remove_position_details = true;
      std::string ignored;
      // The group stays in PROXY mode with its server, and the backend id returns to -1, the state
      // in which CheckAddBackendTrader lets a new backend account in.
      modes_->SetTradeMode(users_->GetGroup(trader->group_id), kProxy, -1, config ? config->server_id : -1, &ignored);
    }
    // Sessions are held weakly, so one that ended in the meantime fails to lock and is skipped.
    for (const auto& [id, weak] : trade_core_->GetAliveSessions(trader->trader_name)) {
      if (auto session = weak.lock()) session->Close();
    }
    return true;
  }

  // A backend account fits a REAL group, owned or inherited, and a PROXY group that owns its
  // config and has no backend account yet. The other combinations are refused, each with its own
  // text.
  bool CheckAddBackendTrader(std::shared_ptr<Group> group, std::string* err) override {
    auto config = modes_->GetTradeMode(group);
    if (!config) return Fail(err, "该交易模式下组内不支持添加后端账户");
    const bool own = config->group_id == group->id;
    // This must come before the test for an inherited config, or groups that inherit REAL could no
    // longer take backend accounts.
    if (config->mode == kReal) return true;
    if (!own) return Fail(err, "非直通模式下的继承组不支持添加后端账户");
    if (config->mode == kProxy) {
      return config->backend_id == -1 ? true : Fail(err, "分账户模式下组内只能有一个后端账户");
    }
    return Fail(err, "该交易模式下组内不支持添加后端账户");
  }

  // Inheritance only changes the wording of the REAL refusal here. A subgroup that inherits PROXY
  // may take front accounts, provided the config it inherits already has a backend account linked.
  bool CheckAddFrontTrader(std::shared_ptr<Group> group, std::string* err) override {
    auto config = modes_->GetTradeMode(group);
    if (!config) return Fail(err, "该交易模式下组内不支持添加前端账户");
    const bool own = config->group_id == group->id;
    switch (config->mode) {
      case kProxy:
        return config->backend_id == -1 ? Fail(err, "分账户模式下组内必须有一个后端账户") : true;
      case kReal:
        return Fail(err, own ? "直通模式下组内不支持添加前端账户" : "直通模式下的继承组不支持添加前端账户");
      case kSim:
        return true;  // simulated accounts trade on their own
      default:
        return Fail(err, "该交易模式下组内不支持添加前端账户");
    }
  }

 private:
  // The requests that can be refused without side effects are refused before users_->AddTrader.
  // The link to the group follows the store, since the backend account is looked up by the stored
  // name, and the funds account comes last.
  std::shared_ptr<Trader> AddBackendTrader(const TraderInfo& info, std::string* err) {
    std::string own;
    if (!err) err = &own;
    // An empty text means that the callee has already written its reason to err, which is then
    // kept and logged.
    auto failed = [&](const std::string& text) -> std::shared_ptr<Trader> {
      if (!text.empty()) *err = text;
      logger_.With("fun", "AddBackendTrader").With("trader_name", info.account_name).With("msg", *err)
          .Info("add backend trader failed");
      return nullptr;
    };
    if (info.server_id == -1) return failed("参数错误:后端服务器信息不允许为空");
    // Without a backend no server can exist, so that case gives the same refusal as an unknown
    // server id.
    if (!backend_ || !backend_->GetBackendServer(info.server_id)) return failed("参数错误:服务器不存在");
    if (front_core_->GetTradingDay() == 0) return failed("账户创建失败, 未初始化交易日");
    auto group = users_->GetGroup(info.group_id);
    if (!group) return failed(GroupMissing(info.group_id));
    if (!CheckAddBackendTrader(group, err)) return failed("");
    Trader t = MakeTrader(info, TraderType::BACKEND);
    t.server_id = info.server_id;
    auto added = users_->AddTrader(t, err);
    if (!added) return failed("");
    // Only a PROXY group without a backend account is linked; REAL groups pass by. Once linked,
    // CheckAddBackendTrader refuses a second backend account and CheckAddFrontTrader begins to
    // accept front accounts.
    auto config = modes_->GetTradeMode(group);
    if (config && config->mode == kProxy && config->backend_id == -1) {
      // The config stores the id of the backend's own account object, not the trader id in added,
      // hence the lookup by name.
      auto account = backend_->GetBackendAccount(added->trader_name);
      if (!account) return failed("后端账户注册失败");
      if (!modes_->SetTradeMode(group, kProxy, account->id, config->server_id, err)) return failed("");
    }
    InputAccount(*added);
    return added;
  }

  // The account is stored before TransferPosition runs, because that method counts the accounts of
  // the group and expects to find the new one among them.
  std::shared_ptr<Trader> AddFrontTrader(const TraderInfo& info, std::string* err) {
    std::string own;
    if (!err) err = &own;
    auto failed = [&](const std::string& text) -> std::shared_ptr<Trader> {
      if (!text.empty()) *err = text;
      logger_.With("fun", "AddFrontTrader").With("trader_name", info.account_name).With("msg", *err)
          .Info("add front trader failed");
      return nullptr;
    };
    auto group = users_->GetGroup(info.group_id);
    if (!group) return failed(GroupMissing(info.group_id));
    if (!CheckAddFrontTrader(group, err)) return failed("");
    auto added = users_->AddTrader(MakeTrader(info, TraderType::FRONT), err);
    if (!added) return failed("");
    InputAccount(*added);
    if (!TransferPosition(group, added, err)) return failed("");
    return added;
  }

  // The -1 in id is a placeholder; later steps use the Trader returned by the store. The server id
  // is -1 for front accounts, and AddBackendTrader replaces it.
  static Trader MakeTrader(const TraderInfo& info, TraderType type) {
    Trader t;
    t.id = -1;
    t.trader_name = info.account_name;
    t.password = info.password;
    t.alias_name = info.alias_name;
    t.trader_type = type;
    t.group_id = info.group_id;
    t.server_id = -1;
    t.deleted = false;
    t.status = 0;
    return t;
  }

  // The callback captures copies of the name and id rather than the trader, so it stays valid
  // whenever the front core runs it.
  void InputAccount(const Trader& trader) {
    const std::string name = trader.trader_name;
    const int64_t id = trader.id;
    // CheckDeleteFrontTrader builds the same key to find the balance; if the two differed, an
    // account with money would look empty and could be deleted.
    front_core_->InputAccount(hwlib::future::AccountBase::MakeKey(name, 0, "CNY"),
                              [name, id](std::shared_ptr<LmAccount> a) {
                                a->user_key = name;
                                a->investor_id = name;
                                a->currency = "CNY";
                                a->pre_balance = 0;
                                a->lm_account_id = id;
                              },
                              false);
  }

  // The first front account of a PROXY group takes over the position details of the
  // group's backend account.
  bool TransferPosition(const std::shared_ptr<Group>& group, const std::shared_ptr<Trader>& trader,
                        std::string* err) {
    if (!divider_) return true;
    // Gathers the accounts from this group up to the one that owns the config. If C inherits from
    // B and B owns its config, the accounts of C and B are collected and the walk stops at B.
    TraderMap path;
    for (auto g = group; g;) {
      for (const auto& [id, t] : users_->GetChildTraders(g)) path.emplace(id, t);
      auto config = modes_->GetTradeMode(g);
      if (!config || config->group_id == g->id) break;
      g = users_->GetGroup(g->parent_group_id);
    }
    // Two accounts mean the backend account and the one just added. A second front account makes
    // three, so the details are not moved again.
    if (path.size() != 2) return true;
    std::shared_ptr<Trader> source;
    for (const auto& [id, t] : path) {
      if (t->trader_type == TraderType::BACKEND) {
        source = t;
        break;
      }
    }
    // Two accounts without a backend one among them, as in a SIM group with two front accounts,
    // leave nothing to take over.
    if (!source) return true;
    auto details = divider_->GetPositionDetail(source->trader_name, false);
    if (details.empty()) return true;
    size_t failed = 0;
    for (const auto& d : details) {
      if (d && !divider_->TransferPosition(*d, trader->trader_name, err)) ++failed;
    }
    if (failed == 0) return true;
    // If 3 of 3 details fail, nothing has moved and the new account is removed again. If 1 of 3
    // fails, the account stays, since two details already belong to it, and the error is still
    // reported.
    if (failed == details.size()) {
      users_->DeleteTrader(trader, nullptr);
      return Fail(err, "失败: 今日后端账户有委托或未初始化交易日");
    }
    return Fail(err, "划转持仓数据库故障，请联系产品开发人员！");
  }

  // The checks go through orders, positions and then money, and the first hit decides the text. A
  // view that is null is passed over, as are nodes without content.
  bool CheckDeleteFrontTrader(const Trader& trader, std::string* err) {
    const std::string& name = trader.trader_name;
    if (auto view = front_core_->GetOrderView()) {
      for (const auto& [key, node] : view->NodeMap()) {
        const auto& o = node ? node->content : nullptr;
        if (o && o->user_key == name.c_str() && o->status == hwlib::future::OrderStatus::ALIVE) {
          return Fail(err, "前端账户存在未成委托, 不允许删除.");
        }
      }
    }
    if (auto view = front_core_->GetPositionView()) {
      for (const auto& [key, node] : view->NodeMap()) {
        const auto& p = node ? node->content : nullptr;
        // A position that has been closed can remain as a node with volume 0 and does not block
        // the deletion.
        if (p && p->user_key == name.c_str() && p->VolumeTotal() > 0) {
          return Fail(err, "前端账户存在持仓, 不允许删除.");
        }
      }
    }
    // A debt blocks the deletion as a credit does: either would vanish with the account.
    auto node = front_core_->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(name, 0, "CNY"));
    // A balance of 0.004 or -0.004 counts as empty, while 0.01 and -0.01 block. An account with no
    // node in the front core has no balance to lose.
    if (node && node->content && std::fabs(node->content->balance) >= 0.01) {
      return Fail(err, "前端账户资金账户余额大于0, 该账户无法删除");
    }
    return true;
  }

  // Decides and reports but changes nothing: unlink tells DeleteTrader to clear the link
  // afterwards, and config gives it the server id to keep. Outside PROXY mode the account may go
  // without further conditions.
  bool CheckDeleteBackendTrader(const Trader& trader, bool* unlink, std::shared_ptr<TradeModeConfig>* config,
                                std::string* err) {
    auto group = users_->GetGroup(trader.group_id);
    *config = modes_->GetTradeMode(group);
    if (!*config || (*config)->mode != kProxy) return true;
    // The account to be deleted is still in the store and counts as one, so two or more means that
    // others depend on it.
    if (InheritAccountTraders(group).size() >= 2) return Fail(err, "分帐户模式的后端账户必须最后删除.");
    *unlink = true;
    return true;
  }

  // Walks the group tree breadth first and returns the accounts that share this group's PROXY
  // config. With a backend account here, one front account in an inheriting child and another in a
  // child with its own config, the result holds two.
  TraderMap InheritAccountTraders(const std::shared_ptr<Group>& group) {
    TraderMap out = users_->GetChildTraders(group);
    std::deque<std::shared_ptr<Group>> queue{group};
    while (!queue.empty()) {
      auto g = queue.front();
      queue.pop_front();
      for (const auto& [id, child] : users_->GetChildGroups(g)) {
        auto config = modes_->GetTradeMode(child);
        // A child that is skipped is not queued either, so its whole subtree is left out: those
        // groups do not take their mode from the starting group.
        if (!config || config->group_id == child->id || config->mode != kProxy) continue;
        for (const auto& [tid, t] : users_->GetChildTraders(child)) out[tid] = t;
        queue.push_back(child);
      }
    }
    return out;
  }

  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeCore> trade_core_;
  std::shared_ptr<Backend> backend_;
  // Must stay declared after trade_core_: members are initialized in declaration order, and the
  // constructor gets this one from trade_core_.
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<PositionDivider> divider_;
  std::shared_ptr<FrontCore> front_core_;
  jotlog::Logger logger_;
};

}  // namespace

// trade_core must not be null, since the constructor calls it, and users and front_core are used
// without a test. A null backend only makes adding backend accounts fail.
std::shared_ptr<AdminTraderService> AdminTraderService::Create(std::shared_ptr<UserGroupRole> users,
                                                               std::shared_ptr<TradeCore> trade_core,
                                                               std::shared_ptr<Backend> backend,
                                                               std::shared_ptr<PositionDivider> position_divider,
                                                               std::shared_ptr<FrontCore> front_core,
                                                               jotlog::Logger& logger) {
  return std::make_shared<AdminTraderServiceImpl>(std::move(users), std::move(trade_core), std::move(backend),
                                                  std::move(position_divider), std::move(front_core), logger);
}

}  // namespace lm
