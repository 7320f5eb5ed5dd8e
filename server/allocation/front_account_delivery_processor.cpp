#include "allocation/front_account_delivery_processor.h"

namespace lm {

namespace {

// Placeholder until the division lands: refuses everything.
class FrontAccountDeliveryProcessorStub : public FrontAccountDeliveryProcessor {
 public:
  bool CheckAutoAdjustDeliverySchema(const std::shared_ptr<FrontCoreSnap>&, const AbnormalOrders&,
                                     std::string*) override {
    return true;
  }
  bool InputSettlementSnap(const std::shared_ptr<FrontCoreSnap>&, const Traders&, std::string* err) override {
    return Refuse(err);
  }
  bool SaveSettlementSnap(std::string* err) override { return Refuse(err); }
  bool GenerateDeliverySchema(std::vector<DbDeliveryLog>* rows, std::string*) override {
    rows->clear();
    return true;
  }
  bool IsDeliverySchemaValid(const AdjustFrontTraderDeliverySchema&, std::string* err) override {
    return Refuse(err);
  }
  bool InputAdjustDeliverySchema(int, const AdjustFrontTraderDeliverySchema&, const std::shared_ptr<FrontCoreSnap>&,
                                 std::string* err) override {
    return Refuse(err);
  }
  bool ApplyDeliverySchema(const AdjustFrontTraderDeliverySchema&, const Traders&, std::string* err) override {
    return Refuse(err);
  }

 private:
  static bool Refuse(std::string* err) {
    if (err) *err = "not available";
    return false;
  }
};

}  // namespace

std::unique_ptr<FrontAccountDeliveryProcessor> FrontAccountDeliveryProcessor::Create(
    int, std::string, std::shared_ptr<FrontCore>, std::shared_ptr<UserGroupRole>, std::shared_ptr<DBAccess>,
    std::shared_ptr<MdService>, std::shared_ptr<TradeModeConfigManager>, std::shared_ptr<Backend>,
    jotlog::Logger&) {
  return std::make_unique<FrontAccountDeliveryProcessorStub>();
}

}  // namespace lm
