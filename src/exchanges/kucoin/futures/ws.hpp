#pragma once
// The KuCoin futures private websocket of the linear and inverse markets: one client, the
// market fixed at start-up. It streams the account's position changes ("/contract/positionAll")
// as unified positions, one list per change, on the shared position stream; every connection
// attempt fetches a fresh token (message_builder.hpp). A change on a contract listed since the
// start is left out with one WARN, the contract looked up over REST, and delivered once known.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "exchanges/shared/position_stream.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges::kucoin::futures::ws {

/// One position change of "/contract/positionAll" ("subject": "position.change").
struct PositionData {
    std::string symbol;
    bool auto_deposit = false;
    double maint_margin_req = 0;
    double risk_limit = 0;
    double real_leverage = 0;
    bool cross_mode = false;
    double delev_percentage = 0;
    std::uint64_t opening_timestamp = 0;
    std::uint64_t current_timestamp = 0;
    double current_qty = 0;
    double current_cost = 0;
    double current_comm = 0;
    double unrealised_cost = 0;
    double realised_gross_cost = 0;
    double realised_cost = 0;
    bool is_open = false;
    double mark_price = 0;
    double mark_value = 0;
    double pos_cost = 0;
    double pos_cross = 0;
    double pos_init = 0;
    double pos_comm = 0;
    double pos_loss = 0;
    double pos_margin = 0;
    double pos_maint = 0;
    double maint_margin = 0;
    double realised_gross_pnl = 0;
    double realised_pnl = 0;
    double unrealised_pnl = 0;
    double unrealised_pnl_pcnt = 0;
    double unrealised_roe_pcnt = 0;
    double avg_entry_price = 0;
    double liquidation_price = 0;
    double bankrupt_price = 0;
    std::string settle_currency;
    std::string change_reason;
    std::optional<double> maintain_margin;

    std::string debug() const;
};

/// The envelope of a private message; `data` is read by its kind afterwards.
struct Response {
    std::string type;
    std::string topic;
    std::string subject;
    std::string channel_type;
    std::string user_id;
    base::json::Value data;
};

/// The position change a message carries, if any (mark-price and funding events carry none).
std::optional<PositionData> position_change(std::string_view text);

/// The unified form of a change, its contract looked up in `symbols` (keyed by KuCoin's contract
/// symbol); "Symbol <symbol> not found" otherwise. The quantity is in the unit orders are placed
/// in (linear: base units, lots times the contract's multiplier; inverse: contracts) and keeps
/// KuCoin's sign.
base::Outcome<zv_core::UnifiedPosition> to_unified_position(const PositionData& position, zv_core::Exchange market,
                                                            const client::SymbolInfoMap& symbols);

class PrivateClient final : public client::UnifiedPositionListener {
public:
    /// Fetches a token, connects and loads the market's contracts through its REST client.
    /// `clock`: when contracts KuCoin said it does not list are asked for again (tests).
    static base::async::Task<base::Result<std::unique_ptr<PrivateClient>, zv_core::PrivateWsError>> start(
        zv_core::Exchange market, client::PositionStreamInputs inputs,
        zv_core::client::rest::RestClientOptions rest_options = {}, SteadyClock clock = {});

    base::async::Task<std::string> base_url() const override;
    std::string client_id() const override { return client_id_; }
    zv_core::Exchange exchange() const override { return market_; }
    /// `Client { endpoint: "wss://.." }` without the token.
    std::string debug() const override;

    base::async::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
    listen_unified_positions() const override;

    /// `instruments`: the contracts it was started with, grown by look-ups.
    PrivateClient(zv_core::Exchange market, std::string client_id,
                  std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client, std::string endpoint,
                  std::shared_ptr<StreamInstruments> instruments)
        : market_(market),
          client_id_(std::move(client_id)),
          ws_client_(std::move(ws_client)),
          endpoint_(std::move(endpoint)),
          instruments_(std::move(instruments)) {}

private:
    position_stream::PositionStream stream() const;

    zv_core::Exchange market_;
    std::string client_id_;
    std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client_;
    std::string endpoint_;
    std::shared_ptr<StreamInstruments> instruments_;
    // Position listeners of the connection: the last one to leave unsubscribes.
    std::shared_ptr<position_stream::SubscriptionUsers> users_ = std::make_shared<position_stream::SubscriptionUsers>();
};

/// The registry's constructors of the KucoinLinear and KucoinInverse position-stream rows.
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> start_linear_position_stream(
    client::PositionStreamInputs inputs);
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> start_inverse_position_stream(
    client::PositionStreamInputs inputs);

}  // namespace zv_exchanges::kucoin::futures::ws

namespace base::json {
template <>
struct Codec<zv_exchanges::kucoin::futures::ws::Response> : RecordCodec<zv_exchanges::kucoin::futures::ws::Response> {
    using T = zv_exchanges::kucoin::futures::ws::Response;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields =
        std::make_tuple(field("type", &T::type), field("topic", &T::topic), field("subject", &T::subject),
                        field("channelType", &T::channel_type), field("userId", &T::user_id), field("data", &T::data));
};
template <>
struct Codec<zv_exchanges::kucoin::futures::ws::PositionData>
    : RecordCodec<zv_exchanges::kucoin::futures::ws::PositionData> {
    using T = zv_exchanges::kucoin::futures::ws::PositionData;
    static constexpr std::string_view name = "PositionData";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("auto_deposit", &T::auto_deposit).alias("autoDeposit"),
        field("maint_margin_req", &T::maint_margin_req).alias("maintMarginReq"),
        field("risk_limit", &T::risk_limit).alias("riskLimit"),
        field("real_leverage", &T::real_leverage).alias("realLeverage"),
        field("cross_mode", &T::cross_mode).alias("crossMode"),
        field("delev_percentage", &T::delev_percentage).alias("delevPercentage"),
        field("opening_timestamp", &T::opening_timestamp).alias("openingTimestamp"),
        field("current_timestamp", &T::current_timestamp).alias("currentTimestamp"),
        field("current_qty", &T::current_qty).alias("currentQty"),
        field("current_cost", &T::current_cost).alias("currentCost"),
        field("current_comm", &T::current_comm).alias("currentComm"),
        field("unrealised_cost", &T::unrealised_cost).alias("unrealisedCost"),
        field("realised_gross_cost", &T::realised_gross_cost).alias("realisedGrossCost"),
        field("realised_cost", &T::realised_cost).alias("realisedCost"), field("is_open", &T::is_open).alias("isOpen"),
        field("mark_price", &T::mark_price).alias("markPrice"), field("mark_value", &T::mark_value).alias("markValue"),
        field("pos_cost", &T::pos_cost).alias("posCost"), field("pos_cross", &T::pos_cross).alias("posCross"),
        field("pos_init", &T::pos_init).alias("posInit"), field("pos_comm", &T::pos_comm).alias("posComm"),
        field("pos_loss", &T::pos_loss).alias("posLoss"), field("pos_margin", &T::pos_margin).alias("posMargin"),
        field("pos_maint", &T::pos_maint).alias("posMaint"),
        field("maint_margin", &T::maint_margin).alias("maintMargin"),
        field("realised_gross_pnl", &T::realised_gross_pnl).alias("realisedGrossPnl"),
        field("realised_pnl", &T::realised_pnl).alias("realisedPnl"),
        field("unrealised_pnl", &T::unrealised_pnl).alias("unrealisedPnl"),
        field("unrealised_pnl_pcnt", &T::unrealised_pnl_pcnt).alias("unrealisedPnlPcnt"),
        field("unrealised_roe_pcnt", &T::unrealised_roe_pcnt).alias("unrealisedRoePcnt"),
        field("avg_entry_price", &T::avg_entry_price).alias("avgEntryPrice"),
        field("liquidation_price", &T::liquidation_price).alias("liquidationPrice"),
        field("bankrupt_price", &T::bankrupt_price).alias("bankruptPrice"),
        field("settle_currency", &T::settle_currency).alias("settleCurrency"),
        field("change_reason", &T::change_reason).alias("changeReason"),
        field("maintain_margin", &T::maintain_margin).alias("maintainMargin"));
};
}  // namespace base::json
