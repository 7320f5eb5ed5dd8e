// Record invariant checks of the futures records, run by NodeDb::ReplaceRecord when
// the database checks records. model_future.h includes this header, so every
// translation unit that sees the records sees their checks.
#pragma once

#include "model/model_future.h"
#include "nodedb/replace_checker.h"

namespace hwlib {

template <>
inline constexpr bool kHasReplaceChecks<future::Account> = true;
template <>
inline constexpr bool kHasReplaceChecks<future::Position> = true;
template <>
inline constexpr bool kHasReplaceChecks<future::CusCombinePosition> = true;
template <>
inline constexpr bool kHasReplaceChecks<future::Order> = true;
template <>
inline constexpr bool kHasReplaceChecks<future::Quote> = true;
template <>
inline constexpr bool kHasReplaceChecks<future::Trade> = true;
template <>
inline constexpr bool kHasReplaceChecks<future::ExecOrder> = true;
template <>
inline constexpr bool kHasReplaceChecks<future::OptionSelfClose> = true;

// Each reports every violated invariant of the record, in a fixed order, through
// SendAssertionFailure, and returns; the write goes on whatever was reported.
template <>
void NodeDbReplaceChecker::Assert<future::Account>(const future::Account& account);
template <>
void NodeDbReplaceChecker::Assert<future::Position>(const future::Position& position);
template <>
void NodeDbReplaceChecker::Assert<future::CusCombinePosition>(
    const future::CusCombinePosition& custom_combine_position);
template <>
void NodeDbReplaceChecker::Assert<future::Order>(const future::Order& order);
template <>
void NodeDbReplaceChecker::Assert<future::Quote>(const future::Quote& quote);
template <>
void NodeDbReplaceChecker::Assert<future::Trade>(const future::Trade& trade);
template <>
void NodeDbReplaceChecker::Assert<future::ExecOrder>(const future::ExecOrder& exec);
template <>
void NodeDbReplaceChecker::Assert<future::OptionSelfClose>(const future::OptionSelfClose& close);

}  // namespace hwlib
