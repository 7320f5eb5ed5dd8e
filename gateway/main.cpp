/*
 * Hands the process arguments to TradeMain and returns its result as exit status.
 */
#include "gateway/trade_main.h"

int main(int argc, char** argv) { return hwlib::future::TradeMain(argc, argv); }
