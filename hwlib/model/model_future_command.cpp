#include "model/model_future_command.h"

#include <cmath>
#include <cstdlib>

#include "model/model_future.h"

namespace hwlib::future {

namespace {

// Runs the rules in order; the first failing one writes its message.
struct Rules {
  std::string* msg;
  bool failed = false;
  Rules& Fail(bool condition, const char* text) {
    if (!failed && condition) {
      failed = true;
      *msg = text;
    }
    return *this;
  }
  bool Result() {
    if (!failed) msg->clear();
    return !failed;
  }
};

}  // namespace

bool ReqLogin::Check(std::string* msg) {
  if (backend == BackEnd::INVALID) {
    *msg = "hwlib: API 类型填写错误";
    return false;
  }
  if (!replay_flow_file_name.empty() || mock_api_enable) return true;
  if (user_id.empty()) {
    *msg = "hwlib: 用户名称填写错误";
    return false;
  }
  if (backend == BackEnd::LOCAL_SIM) return true;
  if (password.empty()) {
    *msg = "hwlib: 用户密码填写错误";
    return false;
  }
  if (backend == BackEnd::KDP) {
    if (kdp_config.front_url.empty()) {
      *msg = "hwlib: KDP 服务器信息填写错误";
      return false;
    }
    if (kdp_config.bid.empty()) {
      *msg = "hwlib: KDP 服务器中定义的期货公司名称填写错误";
      return false;
    }
    return true;
  }
  return Rules{msg}
      .Fail(backend == BackEnd::XUNTOU && sub_user_type == -1, "hwlib: Xuntou 子账户类型填写错误")
      .Fail(group_id < 1 || group_id > 63, "hwlib: YiDa 报单组 ID 范围 [1-63]")
      .Fail(backend == BackEnd::UFX && entrust_way == 'I', "hwlib: 恒生登录委托方式填写错误")
      .Fail(backend == BackEnd::UFX && license_file_addr.empty(), "hwlib: 文件路径填写错误")
      .Fail(broker.trading_fronts.empty(), "hwlib: 交易前置填写错误")
      .Fail(broker.app_id.empty(), "hwlib: APPID 填写错误")
      .Fail(broker.auth_code.empty() && backend != BackEnd::DTP, "hwlib: 认证码填写错误")
      .Result();
}

bool InsertOrder::Check(std::string* msg) {
  return Rules{msg}
      .Fail(exchange_id.empty(), "hwlib: 交易所代码填写错误")
      .Fail(instrument_id.empty(), "hwlib: 交易所合约代码填写错误")
      .Fail(direction == Direction::INVALID, "hwlib: 下单方向填写错误")
      .Fail(offset == Offset::INVALID, "hwlib: 开平标志填写错误")
      .Fail(price_type == PriceType::INVALID, "hwlib: 价格类型填写错误")
      .Fail(price_type == PriceType::LIMIT && std::isnan(limit_price), "hwlib: 报单限价填写错误")
      .Fail(volume < 1, "hwlib: 委托手数填写错误")
      .Fail(volume_condition == OrderVolumeCondition::INVALID, "hwlib: 成交量类型填写错误")
      .Fail(time_condition == OrderTimeCondition::INVALID, "hwlib: 有效期类型填写错误")
      .Fail(hedge_flag == OrderHedgeFlag::INVALID, "hwlib: 保值标志填写错误")
      .Result();
}

bool CancelOrder::Check(std::string* msg) {
  return Rules{msg}.Fail(order_id.empty(), "hwlib: 本地单号填写错误").Result();
}

bool ChangePassword::Check(std::string* msg) {
  return Rules{msg}
      .Fail(old_password.empty(), "hwlib: 原密码填写错误")
      .Fail(new_password.empty(), "hwlib: 新密码填写错误")
      .Result();
}

bool InsertExecOrder::Check(std::string* msg) {
  return Rules{msg}
      .Fail(exchange_id.empty(), "hwlib: 交易所代码填写错误")
      .Fail(instrument_id.empty(), "hwlib: 交易所合约代码填写错误")
      .Fail(volume < 1, "hwlib: 委托手数填写错误")
      .Fail(direction == PosiDirection::INVALID, "hwlib: 持仓方向填写错误")
      .Fail(offset == Offset::INVALID, "hwlib: 开平标志填写错误")
      .Fail(hedge_flag == OrderHedgeFlag::INVALID, "hwlib: 保值标志填写错误")
      .Fail(exec_action_type == ExecActionType::INVALID, "hwlib: 执行类型填写错误")
      .Fail(exec_action_type != ExecActionType::ABANDON && close_flag == ExecOrderCloseFlag::INVALID,
            "hwlib: 自动平仓标志填写错误")
      .Result();
}

bool CancelExecOrder::Check(std::string* msg) {
  return Rules{msg}.Fail(exec_order_id.empty(), "hwlib: 本地行权单号填写错误").Result();
}

bool TransferMoney::Check(std::string* msg) {
  return Rules{msg}
      .Fail(std::isnan(amount) || amount < 0.00001, "hwlib: 转账金额填写错误")
      .Result();
}

bool QueryTransferLog::Check(std::string* msg) {
  return Rules{msg}
      .Fail(account_id.empty(), "hwlib: 资金账户填写错误")
      .Fail(bank_id.empty(), "hwlib: 银行代码填写错误")
      .Fail(currency.empty(), "hwlib: 币种填写错误")
      .Result();
}

bool QueryBankBalance::Check(std::string* msg) {
  return Rules{msg}
      .Fail(bank_id.empty(), "hwlib: 银行代码填写错误")
      .Fail(currency.empty(), "hwlib: 币种填写错误")
      .Result();
}

bool ChangePasswordBeforeLogin::Check(std::string* msg) {
  if (!req_login) {
    *msg = "hwlib: 登录请求填写错误";
    return false;
  }
  if (old_password.empty()) {
    *msg = "hwlib: 原密码填写错误";
    return false;
  }
  if (new_password.empty()) {
    *msg = "hwlib: 新密码填写错误";
    return false;
  }
  return req_login->Check(msg);
}

bool InsertForQuote::Check(std::string* msg) {
  return Rules{msg}
      .Fail(exchange_id.empty(), "hwlib: 交易所代码填写错误")
      .Fail(instrument_id.empty(), "hwlib: 交易所合约代码填写错误")
      .Result();
}

bool InsertQuote::Check(std::string* msg) {
  return Rules{msg}
      .Fail(exchange_id.empty(), "hwlib: 交易所代码填写错误")
      .Fail(instrument_id.empty(), "hwlib: 交易所合约代码填写错误")
      .Fail(std::isnan(ask_price), "hwlib: 卖单价格填写错误")
      .Fail(std::isnan(bid_price), "hwlib: 买单价格填写错误")
      .Fail(ask_volume < 1, "hwlib: 卖单数量填写错误")
      .Fail(bid_volume < 1, "hwlib: 买单数量填写错误")
      .Fail(ask_offset == Offset::INVALID, "hwlib: 卖单开平标志填写错误")
      .Fail(bid_offset == Offset::INVALID, "hwlib: 买单开平标志填写错误")
      .Fail(ask_hedge_flag == OrderHedgeFlag::INVALID, "hwlib: 卖单保值标志填写错误")
      .Fail(bid_hedge_flag == OrderHedgeFlag::INVALID, "hwlib: 买单保值标志填写错误")
      .Result();
}

bool CancelQuote::Check(std::string* msg) {
  return Rules{msg}.Fail(quote_id.empty(), "hwlib: 本地做市单号填写错误").Result();
}

bool InsertOptionSelfClose::Check(std::string* msg) {
  return Rules{msg}
      .Fail(exchange_id.empty(), "hwlib: 交易所代码填写错误")
      .Fail(instrument_id.empty(), "hwlib: 交易所合约代码填写错误")
      .Fail(volume < 1, "hwlib: 委托手数填写错误")
      .Fail(close_flag == SelfCloseType::INVALID, "hwlib: 是否自对冲填写错误")
      .Fail(hedge_flag == OrderHedgeFlag::INVALID, "hwlib: 投机套保标志填写错误")
      .Result();
}

bool CancelOptionSelfClose::Check(std::string* msg) {
  return Rules{msg}.Fail(self_close_id.empty(), "hwlib: 本地自对冲单号填写错误").Result();
}

bool PositionCombInsert::Check(std::string* msg) {
  return Rules{msg}
      .Fail(exchange_id.empty(), "hwlib: 交易所代码填写错误")
      .Fail(instrument_id.empty(), "hwlib: 交易所合约代码填写错误")
      .Fail(volume < 1, "hwlib: 组合手数填写错误")
      .Fail(hedge_flag == OrderHedgeFlag::INVALID, "hwlib: 投机套保标志填写错误")
      .Fail(direction == Direction::INVALID, "hwlib: 买卖方向填写错误")
      .Fail(combi_direction == CombDirection::INVALID, "hwlib: 组合方向填写错误")
      .Result();
}

bool SetMarginRate::Check(std::string* msg) {
  return Rules{msg}
      .Fail(symbol.empty(), "hwlib: 合约代码填写错误")
      .Fail(std::isnan(volume_margin), "hwlib: 保证金率填写错误")
      .Result();
}

bool SetCommissionRate::Check(std::string* msg) {
  Rules rules{msg};
  rules.Fail(symbol.empty(), "hwlib: 合约代码填写错误")
      .Fail(volume_commission.size() != 3, "hwlib: volume_commission size != 3");
  if (!rules.failed) {
    rules.Fail(std::isnan(volume_commission[0]) && std::isnan(volume_commission[1]) &&
                   std::isnan(volume_commission[2]),
               "hwlib: 手续费率填写错误");
  }
  return rules.Result();
}

bool SubmitUserSystemInfo::Check(std::string* msg) {
  return Rules{msg}
      .Fail(user_id.empty(), "hwlib: 用户代码填写错误")
      .Fail(broker_id.empty(), "hwlib: 经纪公司代码填写错误")
      .Fail(client_ip.empty(), "hwlib: 用户公网 IP 填写错误")
      .Fail(client_port < 1, "hwlib: 终端 IP 端口填写错误")
      .Fail(client_system_info.empty(), "hwlib: 用户端系统内部信息填写错误")
      .Fail(client_app_id.empty(), "hwlib: App 代码填写错误")
      .Fail(client_mac_address.empty(), "hwlib: 用户 Mac 地址填写错误")
      .Result();
}

bool ReqSetMemo::Check(std::string* msg) {
  return Rules{msg}
      .Fail(order_id.empty(), "hwlib: 委托单号填写错误")
      .Fail(user_memo.empty(), "hwlib: 用户备注填写错误")
      .Result();
}

bool QueryMaxVolume::Check(std::string* msg) {
  return Rules{msg}
      .Fail(instrument_id.empty(), "hwlib: 合约代码填写错误")
      .Fail(hedge_flag == OrderHedgeFlag::INVALID, "hwlib: 套保字段填写错误")
      .Fail(direction == Direction::INVALID, "hwlib: 买卖字段填写错误")
      .Fail(offset == Offset::INVALID, "hwlib: 开平字段填写错误")
      .Result();
}

bool ReqLockPosition::Check(std::string* msg) {
  return Rules{msg}
      .Fail(instrument_id.empty(), "hwlib: 合约代码填写错误")
      .Fail(exchange_id.empty(), "hwlib: 交易所代码填写错误")
      .Fail(volume < 1, "hwlib: 锁定手数填写错误")
      .Result();
}

namespace {

constexpr char kEncryptKeyLead = 'k';
constexpr const char* kDefaultEncryptKeyPart = "Hw1ib#Cmd@Key15";
constexpr const char* kEncryptKeyEnv = "HWLIB_COMMAND_KEY";

// The fixed part is a setting (environment, inherited by the gateway child process) with
// the built-in text as default; a value that is not 15 printable ASCII characters is ignored.
std::string LoadFixedPart() {
  const char* value = std::getenv(kEncryptKeyEnv);
  if (value != nullptr) {
    std::string text(value);
    bool printable = text.size() == 15;
    for (char c : text) printable = printable && c >= 0x20 && c <= 0x7e;
    if (printable) return text;
  }
  return kDefaultEncryptKeyPart;
}

}  // namespace

std::string GetEncryptKey(std::string_view text) {
  static const std::string s_encrypt_key = LoadFixedPart();
  std::string key;
  key.reserve(1 + text.size() + s_encrypt_key.size());
  key.push_back(kEncryptKeyLead);
  key.append(text);
  key.append(s_encrypt_key);
  if (key.size() > 16) key.erase(0, key.size() - 16);
  return key;
}

void FillOrderRequest(const InsertOrder& insert, OrderBase& order) {
  order.exchange_id = insert.exchange_id;
  order.instrument_id = insert.instrument_id;
  order.order_id = insert.order_id;
  order.is_swap_order = insert.is_swap_order;
  order.direction = insert.direction;
  order.offset = insert.offset;
  order.price_type = insert.price_type;
  order.limit_price = insert.limit_price;
  order.hedge_flag = insert.hedge_flag;
  order.time_condition = insert.time_condition;
  order.volume_condition = insert.volume_condition;
  order.min_volume = insert.min_volume;
  order.volume_orign = insert.volume;
  order.volume_left = insert.volume;
}

void FillExecOrderRequest(const InsertExecOrder& insert, ExecOrder& exec) {
  exec.exchange_id = insert.exchange_id;
  exec.instrument_id = insert.instrument_id;
  exec.exec_order_id = insert.exec_order_id;
  exec.volume = insert.volume;
  exec.direction = insert.direction;
  exec.offsetflag = insert.offset;
  exec.hedge_flag = insert.hedge_flag;
  exec.exec_action_type = insert.exec_action_type;
  exec.exec_close_flag = insert.close_flag;
}

}  // namespace hwlib::future
