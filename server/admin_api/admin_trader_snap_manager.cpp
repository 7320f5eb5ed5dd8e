/*
 * Turns a zip archive of account snapshots into simulated front accounts with new random
 * passwords. The archive is unpacked in memory, then each entry is parsed, checked, given a trader
 * and saved as account and position snapshots within one database transaction. An entry may be
 * skipped without harm to the others, but a failure ends the whole import and removes the traders
 * made so far. After the transaction has ended well, the collected snapshots go to the live front
 * core and the names with their passwords go to the caller.
 */
#include "admin_api/admin_trader_snap_manager.h"

#include <openssl/rand.h>

#include <cmath>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "extension/zip_reader.h"
#include "front/kdp_user.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "settlement/settlement_snap_builder.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

// Imported accounts go into the group of this name, which has to exist beforehand; it is not
// created here.
constexpr const char* kLocalSimGroup = "localsim";

// 16 characters: 13 from letters and digits, then a digit, a symbol and a letter, so that the
// password rule of islp_mode is met too. False when the system has no randomness to give.
bool RandomPassword(std::string* out) {
  // I, O, l, 0 and 1 are left out because they are easily mistaken for one another. With 57
  // characters, a random byte of 200 gives index 200 % 57 = 29, which is "f".
  static constexpr std::string_view kAlnum = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  static constexpr std::string_view kDigits = "23456789";
  static constexpr std::string_view kSymbols = "!#%*+-=@_";
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  unsigned char random[16];
  // RAND_bytes returns 1 only on success. On failure out is left untouched, so the caller must
  // look at the result before using it.
  if (RAND_bytes(random, sizeof random) != 1) return false;
  out->clear();
  // The modulo bias of these alphabet sizes (< 256) is below 1 bit over the whole password.
  for (int i = 0; i < 13; ++i) out->push_back(kAlnum[random[i] % kAlnum.size()]);
  // Bytes 13, 14 and 15 are reserved for these three, so no random byte serves twice.
  out->push_back(kDigits[random[13] % kDigits.size()]);
  out->push_back(kSymbols[random[14] % kSymbols.size()]);
  out->push_back(kLetters[random[15] % kLetters.size()]);
  return true;
}

class AdminTraderSnapManagerImpl : public AdminTraderSnapManager {
 public:
  AdminTraderSnapManagerImpl(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users,
                             std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front, jotlog::Logger& logger)
      : db_(std::move(db)),
        users_(std::move(users)),
        md_(std::move(md)),
        front_(std::move(front)),
        logger_(logger.With("c3", "admin_trader_snap_manager").Clone()) {}

  bool InputSnapArchive(std::string_view archive, int trading_day, std::vector<ImportedTrader>* created,
                        std::string* err) override {
    trading_day_ = trading_day;
    std::vector<hwlib::extension::ZipEntryBytes> entries;
    // Limits on the number of entries, the size of one and the total keep a small archive from
    // unpacking into unbounded memory. Going over a limit is reported with the same text as a
    // damaged archive.
    const hwlib::extension::ZipLimits limits{kMaxSnapEntries, kMaxSnapEntryBytes, kMaxSnapTotalBytes};
    if (!hwlib::extension::ReadZipInMemory(
            archive, limits,
            [](const std::string&, bool directory) {
              return directory ? hwlib::extension::ZipEntryChoice::kSkip : hwlib::extension::ZipEntryChoice::kRead;
            },
            &entries)) {
      *err = "压缩文件格式错误";
      return false;
    }
    // Tested before the transaction opens, so a missing group costs no database work and is
    // reported even for an archive with no entries.
    if (!users_->GetGroup(kLocalSimGroup)) {
      *err = "模拟交易用户组不存在";
      return false;
    }
    if (!db_->BeginTransaction(err)) {
      *err = "开始事务失败";
      return false;
    }
    bool ok = true;
    for (const auto& entry : entries) {
      // False means that the import must stop; a skipped entry returns true and the loop goes on.
      if (!InputSnapFileContent(entry.name, entry.bytes, err)) {
        ok = false;
        break;
      }
    }
    std::string end_err;
    // Runs after a failure too, so that the transaction does not stay open. The reason from the
    // failed entry is kept in err, and the commit text is written only when the entries themselves
    // went well.
    if (!db::EndTransaction(*db_, ok, &end_err)) {
      if (ok) *err = "提交事务失败";
      ok = false;
    }
    if (!ok) {
      RemoveCreated();
      return false;
    }
    // The next day opens from the live core: it must hold what was stored.
    if (front_) SettlementSnapBuilder::WriteFrontCore(*front_, imported_);
    // The caller's list is filled only on success, so it never names an account that was removed
    // again.
    for (auto& one : created_) created->push_back(std::move(one.second));
    logger_.With("fun", "InputSnapArchive").With("trading_day", trading_day_)
        .With("entries", static_cast<unsigned long>(entries.size()))
        .With("created", static_cast<unsigned long>(created->size())).Info("snapshot archive imported");
    return true;
  }

 private:
  // Deletion errors are dropped so that one account that cannot be removed does not keep the rest
  // from being tried, and err keeps the reason for the failed import.
  void RemoveCreated() {
    for (auto& [trader, shown] : created_) {
      std::string ignored;
      users_->DeleteTrader(trader, &ignored);
    }
    created_.clear();
  }

  // Returns true when the entry was imported or skipped, and false with err set when the whole
  // archive must fail.
  bool InputSnapFileContent(const std::string& entry, std::string_view text, std::string* err) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    hwlib::future::kdp::User user;
    std::string parse_err;
    // What was read before a bad value stands; a text that is no JSON is an empty tree.
    hwlib::future::kdp::ReadUserTree(text, &user, &parse_err);
    // The account name comes from the text, not from the name of the zip entry, which is used for
    // logging only.
    const std::string name = user.user_id;
    auto group = users_->GetGroup(kLocalSimGroup);
    if (!group) {
      *err = "模拟交易用户组不存在";
      return false;
    }
    // Names need at least 16 bytes: 15 is skipped, 16 is taken. The empty name left by a text that
    // is no JSON is skipped here as well, and so is an existing account, which a repeated import
    // therefore does not overwrite.
    if (name.size() <= 15 || users_->GetTrader(name)) {
      logger_.With("fun", "InputSnapFileContent").With("entry", entry).With("user_id", name).Info("snapshot skipped");
      return true;
    }
    auto cny = user.accounts.find("CNY");
    // Unlike the skips around it, a missing CNY account fails the whole archive.
    if (cny == user.accounts.end() || !cny->second || !cny->second->content) {
      *err = "快照缺少CNY资金账户";
      return false;
    }
    // Works on a copy, so the changes below leave the parsed tree as it was read.
    auto account = std::make_shared<LmAccount>(*cny->second->content);
    if (!CheckAccountSnap(account)) {
      logger_.With("fun", "InputSnapFileContent").With("entry", entry).With("user_id", name)
          .Info("snapshot account refused");
      return true;
    }
    Trader trader;
    trader.trader_name = name;
    trader.alias_name = name;
    if (!RandomPassword(&trader.password)) {
      *err = "生成初始密码失败";
      return false;
    }
    trader.trader_type = TraderType::FRONT;
    trader.group_id = group->id;
    trader.server_id = -1;
    auto added = users_->AddTrader(trader, err);
    if (!added) return false;
    // Recorded before the saves below, so that RemoveCreated finds this trader if one of them
    // fails. The password comes from the local trader, which still holds the plain text the caller
    // has to pass on.
    created_.push_back({added, ImportedTrader{name, trader.password}});

    // The identity read from the snapshot is replaced by that of the new account. The id exists
    // only once the store has added the trader, so this cannot move further up.
    account->user_key = name;
    account->investor_id = name;
    account->currency = "CNY";
    account->lm_account_id = added->id;
    account->is_real_account = false;
    account->balance = 0;
    RegulateAccount(account);
    DBFrontCore store(db_);
    if (!store.SaveAccountSnapForTraders(trading_day_, {added}, {account}, err)) return false;

    std::vector<std::shared_ptr<LmPosition>> positions;
    for (const auto& [symbol, node] : user.positions) {
      if (!node || !node->content) continue;
      auto ins = md_ ? md_->FindInstrument(symbol) : nullptr;
      // Positions are kept only for instruments the market data service knows and did not build
      // from the symbol alone. Without that service no position is imported, though the account
      // still is.
      if (!ins || ins->built_from_symbol) continue;
      auto position = std::make_shared<LmPosition>(*node->content);
      position->user_key = name;
      position->investor_id = name;
      position->lm_account_id = added->id;
      position->is_real_account = false;
      positions.push_back(position);
    }
    if (!store.SavePositionSnapForTraders(trading_day_, {added}, positions, err)) return false;
    // Collected only after both saves have succeeded, so the live core is given nothing that the
    // database did not accept.
    imported_.accounts.insert(account);
    for (auto& p : positions) imported_.positions.insert(p);
    return true;
  }

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCore> front_;
  jotlog::Logger logger_;
  int trading_day_ = 19700101;
  // Pairs the stored trader, needed to undo the import, with the name and password meant for the
  // caller.
  std::vector<std::pair<std::shared_ptr<Trader>, ImportedTrader>> created_;
  FrontCoreSnap imported_;
};

}  // namespace

// Guards the import against NaN, infinities and absurd amounts, which would spread through later
// calculations. The three equity figures may be at most 1e15, and exactly 1e15 still passes; the
// others need only be finite. The pointer must not be null.
bool AdminTraderSnapManager::CheckAccountSnap(const std::shared_ptr<LmAccount>& a) {
  for (double v : {a->balance, a->client_equity, a->pre_balance}) {
    if (!std::isfinite(v) || v > 1e15) return false;
  }
  for (double v : {a->deposit, a->withdraw, a->close_profit, a->commission, a->premium, a->position_profit,
                   a->float_profit, a->margin, a->frozen_margin, a->frozen_commission, a->frozen_premium,
                   a->available, a->risk_ratio}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// md and front_core may be null: positions are then left out, or the live core is not written. db
// and users are required.
std::unique_ptr<AdminTraderSnapManager> AdminTraderSnapManager::Create(std::shared_ptr<DBAccess> db,
                                                                       std::shared_ptr<UserGroupRole> users,
                                                                       std::shared_ptr<MdService> md,
                                                                       std::shared_ptr<FrontCore> front_core,
                                                                       jotlog::Logger& logger) {
  return std::make_unique<AdminTraderSnapManagerImpl>(std::move(db), std::move(users), std::move(md),
                                                      std::move(front_core), logger);
}

}  // namespace lm
