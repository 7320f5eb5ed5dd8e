CREATE TABLE public."AbnormalExerciseStatement" (
    id integer NOT NULL,
    trading_day date,
    user_key text,
    "timestamp" timestamp without time zone,
    exchange_id text,
    product_id text,
    instrument_id text,
    direction text,
    is_exercise boolean,
    volume bigint,
    hedge_type text,
    price numeric(20,4),
    amount numeric(20,4),
    profit numeric(20,4),
    commission numeric(20,4),
    mark text,
    unit_id bigint
);

ALTER TABLE public."AbnormalExerciseStatement" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."AbnormalExerciseStatement_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."AbnormalTradeLog" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    user_key text,
    investor_id text,
    user_id text,
    exchange_trade_id text,
    exchange_order_id text,
    exchange_id text,
    instrument_id text,
    order_id text,
    volume bigint,
    price numeric(20,4),
    trade_date_time timestamp without time zone,
    commission numeric(20,2),
    close_profit numeric(20,2),
    hedge_flag text,
    direction text,
    "offset" text,
    lm_account_id bigint,
    price_decs bigint,
    product_id text,
    index bigint,
    ins_class text,
    volume_multiple bigint,
    is_real_account boolean,
    weight bigint,
    unit_id bigint
);

ALTER TABLE public."AbnormalTradeLog" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."AbnormalTradeLog_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."AccountSnap" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    snap_type text,
    user_key text,
    investor_id text,
    currency text,
    pre_balance numeric(20,2),
    deposit numeric(20,2),
    withdraw numeric(20,2),
    close_profit numeric(20,2),
    commission numeric(20,2),
    option_exec_commission numeric(20,2),
    adjust_commission numeric(20,2),
    premium numeric(20,2),
    position_profit numeric(20,2),
    option_exec_profit numeric(20,2),
    float_profit numeric(20,2),
    client_equity numeric(20,2),
    balance numeric(20,2),
    margin numeric(20,2),
    frozen_margin numeric(20,2),
    frozen_commission numeric(20,2),
    frozen_premium numeric(20,2),
    available numeric(20,2),
    delivery_payment numeric(20,2),
    delivery_settle_trading_day date,
    delivery_commission numeric(20,2),
    delivery_margin numeric(20,2),
    delivery_profit numeric(20,2),
    risk_ratio double precision,
    ref_risk_ratio double precision,
    option_market_value numeric(20,2),
    option_buy_market_value numeric(20,2),
    option_sell_market_value numeric(20,2),
    is_real_account boolean,
    lm_account_id bigint,
    tags jsonb
);

ALTER TABLE public."AccountSnap" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."AccountSnap_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."BackendAccount" (
    id integer NOT NULL,
    alias_name text,
    server_id bigint,
    server_name text,
    user_name text,
    password text,
    deleted boolean
);

ALTER TABLE public."BackendAccount" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."BackendAccount_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Channel" (
    id integer NOT NULL,
    owner text,
    title text,
    type text,
    members jsonb,
    deleted boolean
);

ALTER TABLE public."Channel" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Channel_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."CloseLog" (
    id integer NOT NULL,
    user_key text,
    investor_id text,
    user_id text,
    lm_account_id bigint,
    exchange_id text,
    instrument_id text,
    product_id text,
    "offset" text,
    direction text,
    hedge_type text,
    price_decs bigint,
    volume bigint,
    volume_multiple bigint,
    weight bigint,
    open_trading_day date,
    open_timestamp timestamp without time zone,
    open_exchange_order_id text,
    open_exchange_trade_id text,
    open_price double precision,
    close_trading_day date,
    close_timestamp timestamp without time zone,
    close_exchange_order_id text,
    close_exchange_trade_id text,
    close_price double precision,
    close_profit double precision,
    close_profit_by_open double precision,
    is_real_account boolean,
    tags jsonb
);

ALTER TABLE public."CloseLog" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."CloseLog_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."DbLmMemo" (
    id integer NOT NULL,
    trading_day date,
    user_key text,
    order_id text,
    memo jsonb
);

ALTER TABLE public."DbLmMemo" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."DbLmMemo_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."DbTag" (
    id integer NOT NULL,
    trading_day date,
    user_key text,
    tags jsonb
);

ALTER TABLE public."DbTag" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."DbTag_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."DeliveryLog" (
    id integer NOT NULL,
    user_key text,
    delivery_day date,
    trading_day date,
    "timestamp" timestamp without time zone,
    exchange_id text,
    instrument_id text,
    direction text,
    volume bigint,
    group_id bigint,
    price numeric(20,4),
    amount numeric(20,4),
    commission numeric(20,4),
    margin numeric(20,4),
    profit numeric(20,4)
);

ALTER TABLE public."DeliveryLog" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."DeliveryLog_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."ExecOrder" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    investor_id text,
    user_key text,
    exchange_id text,
    instrument_id text,
    exec_order_id text,
    exchange_exec_order_sysid text,
    volume bigint,
    direction text,
    offsetflag text,
    hedge_flag text,
    exec_action_type text,
    exec_close_flag text,
    exec_result text,
    insert_date_time timestamp without time zone,
    cancel_time timestamp without time zone,
    status_msg text
);

CREATE TABLE public."ExecOrderLog" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    investor_id text,
    user_key text,
    exchange_id text,
    instrument_id text,
    exec_order_id text,
    exchange_exec_order_sysid text,
    volume bigint,
    direction text,
    offsetflag text,
    hedge_flag text,
    exec_action_type text,
    exec_close_flag text,
    exec_result text,
    insert_date_time timestamp without time zone,
    cancel_time timestamp without time zone,
    status_msg text
);

ALTER TABLE public."ExecOrderLog" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."ExecOrderLog_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

ALTER TABLE public."ExecOrder" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."ExecOrder_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."ExerciseStatement" (
    id integer NOT NULL,
    trading_day date,
    user_key text,
    "timestamp" timestamp without time zone,
    exchange_id text,
    product_id text,
    instrument_id text,
    direction text,
    is_exercise boolean,
    volume bigint,
    hedge_type text,
    price numeric(20,4),
    amount numeric(20,4),
    profit numeric(20,4),
    commission numeric(20,4),
    mark text
);

ALTER TABLE public."ExerciseStatement" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."ExerciseStatement_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."FrontCoreStatus" (
    id integer NOT NULL,
    trading_day bigint,
    status text
);

ALTER TABLE public."FrontCoreStatus" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."FrontCoreStatus_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Group" (
    id integer NOT NULL,
    parent_group_id bigint,
    group_name text,
    deleted boolean
);

ALTER TABLE public."Group" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Group_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."InstrumentSnap" (
    id integer NOT NULL,
    product_id text,
    category_chinese jsonb
);

ALTER TABLE public."InstrumentSnap" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."InstrumentSnap_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Message" (
    id integer NOT NULL,
    type text,
    content jsonb,
    channel_id bigint,
    sender_user_id bigint,
    sender_alias text,
    sender_user_name text,
    create_date_time bigint,
    read_members jsonb
);

ALTER TABLE public."Message" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Message_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Order" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    user_key text,
    investor_id text,
    user_id text,
    exchange_id text,
    instrument_id text,
    is_swap_order boolean,
    order_id text,
    local_order_seq text,
    limit_price numeric(20,4),
    volume_orign bigint,
    volume_left bigint,
    min_volume bigint,
    exchange_order_id text,
    insert_date_time timestamp without time zone,
    last_trade_date_time timestamp without time zone,
    status_msg text,
    status text,
    hedge_flag text,
    direction text,
    "offset" text,
    price_type text,
    volume_condition text,
    time_condition text,
    force_close_reason text,
    lm_account_id bigint,
    index bigint,
    price_decs bigint,
    product_id text,
    volume_multiple bigint,
    weight_origin bigint,
    is_real_account boolean,
    weight_trade bigint,
    weight_left bigint,
    volume_trade bigint,
    trade_price double precision,
    trade_total_volume bigint,
    memo jsonb,
    trade_key_set jsonb,
    tags jsonb
);

CREATE TABLE public."OrderLog" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    user_key text,
    investor_id text,
    user_id text,
    exchange_id text,
    instrument_id text,
    is_swap_order boolean,
    order_id text,
    local_order_seq text,
    limit_price numeric(20,4),
    volume_orign bigint,
    volume_left bigint,
    min_volume bigint,
    exchange_order_id text,
    insert_date_time timestamp without time zone,
    last_trade_date_time timestamp without time zone,
    status_msg text,
    status text,
    hedge_flag text,
    direction text,
    "offset" text,
    price_type text,
    volume_condition text,
    time_condition text,
    force_close_reason text,
    lm_account_id bigint,
    index bigint,
    price_decs bigint,
    product_id text,
    volume_multiple bigint,
    weight_origin bigint,
    is_real_account boolean,
    weight_trade bigint,
    weight_left bigint,
    volume_trade bigint,
    trade_price double precision,
    trade_total_volume bigint,
    memo jsonb,
    trade_key_set jsonb,
    tags jsonb
);

ALTER TABLE public."OrderLog" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."OrderLog_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

ALTER TABLE public."Order" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Order_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."PositionDeliveryDetail" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    snap_type text,
    user_key text,
    investor_id text,
    exchange_id text,
    instrument_id text,
    snap_price numeric(20,4),
    hedge_type text,
    direction text,
    volume_yesterday bigint,
    volume_today bigint,
    volume_his bigint,
    volume_comb bigint,
    volume_today_frozen bigint,
    volume_his_frozen bigint,
    open_price numeric(20,4),
    float_profit numeric(20,2),
    position_price numeric(20,4),
    position_profit numeric(20,2),
    close_profit numeric(20,2),
    close_profit_by_open numeric(20,2),
    margin numeric(20,2),
    market_value numeric(20,2),
    commission numeric(20,2),
    premium numeric(20,2),
    lm_account_id bigint,
    price_decs bigint,
    product_id text,
    volume_multiple bigint,
    volume bigint,
    close_price double precision,
    weight bigint,
    weight_yesterday bigint,
    weight_today bigint,
    weight_his bigint,
    net_volume bigint,
    is_real_account boolean,
    doing_delivery boolean,
    net_weight bigint,
    his_position_details jsonb,
    today_position_details jsonb,
    tags jsonb
);

ALTER TABLE public."PositionDeliveryDetail" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."PositionDeliveryDetail_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."PositionDetailInfo" (
    id integer NOT NULL,
    user_key text,
    symbol text,
    position_details jsonb
);

ALTER TABLE public."PositionDetailInfo" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."PositionDetailInfo_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."PositionSnap" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    snap_type text,
    user_key text,
    investor_id text,
    exchange_id text,
    instrument_id text,
    snap_price numeric(20,4),
    hedge_type text,
    direction text,
    volume_yesterday bigint,
    volume_today bigint,
    volume_his bigint,
    volume_comb bigint,
    volume_today_frozen bigint,
    volume_his_frozen bigint,
    open_price numeric(20,4),
    float_profit numeric(20,2),
    position_price numeric(20,4),
    position_profit numeric(20,2),
    close_profit numeric(20,2),
    close_profit_by_open numeric(20,2),
    margin numeric(20,2),
    market_value numeric(20,2),
    commission numeric(20,2),
    premium numeric(20,2),
    lm_account_id bigint,
    price_decs bigint,
    product_id text,
    volume_multiple bigint,
    volume bigint,
    close_price double precision,
    weight bigint,
    weight_yesterday bigint,
    weight_today bigint,
    weight_his bigint,
    net_volume bigint,
    is_real_account boolean,
    doing_delivery boolean,
    net_weight bigint,
    his_position_details jsonb,
    today_position_details jsonb,
    tags jsonb
);

ALTER TABLE public."PositionSnap" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."PositionSnap_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."ProxyExecOrderKeyRelation" (
    id integer NOT NULL,
    trading_day bigint,
    front_user_key text,
    front_order_id text,
    back_user_key text,
    back_order_id text
);

ALTER TABLE public."ProxyExecOrderKeyRelation" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."ProxyExecOrderKeyRelation_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."ProxyOrderKeyRelation" (
    id integer NOT NULL,
    trading_day bigint,
    front_user_key text,
    front_order_id text,
    back_user_key text,
    back_order_id text
);

ALTER TABLE public."ProxyOrderKeyRelation" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."ProxyOrderKeyRelation_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."RateConfig" (
    id integer NOT NULL,
    group_id bigint,
    config text
);

ALTER TABLE public."RateConfig" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."RateConfig_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."RateLimit" (
    id integer NOT NULL,
    interface text,
    rate bigint,
    refill_rate bigint
);

ALTER TABLE public."RateLimit" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."RateLimit_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."RealExecOrderKeyRelation" (
    id integer NOT NULL,
    trading_day bigint,
    back_account_id bigint,
    front_order_id text,
    back_order_id text
);

ALTER TABLE public."RealExecOrderKeyRelation" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."RealExecOrderKeyRelation_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."RealOrderKeyRelation" (
    id integer NOT NULL,
    trading_day bigint,
    back_account_id bigint,
    front_order_id text,
    back_order_id text
);

ALTER TABLE public."RealOrderKeyRelation" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."RealOrderKeyRelation_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."RiskControlRule" (
    id integer NOT NULL,
    name text,
    group_id bigint,
    mode bigint,
    "when" bigint,
    expression text,
    expression_variables jsonb,
    variable_value jsonb,
    details text,
    scope jsonb,
    check_time text,
    actions jsonb,
    enable boolean,
    version bigint
);

ALTER TABLE public."RiskControlRule" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."RiskControlRule_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Role" (
    id integer NOT NULL,
    role_name text,
    role_description text,
    permission bigint,
    deleted boolean
);

ALTER TABLE public."Role" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Role_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."SelfTradeRule" (
    id integer NOT NULL,
    proxy_on boolean,
    backend_group_on boolean,
    backend_rule_map jsonb
);

ALTER TABLE public."SelfTradeRule" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."SelfTradeRule_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Settlement" (
    id integer NOT NULL,
    trading_day bigint,
    user_key text,
    state text,
    settlement text
);

ALTER TABLE public."Settlement" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Settlement_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."SysConfig" (
    id integer NOT NULL,
    config_key text,
    config_value text,
    config_desc text
);

ALTER TABLE public."SysConfig" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."SysConfig_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Trade" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    user_key text,
    investor_id text,
    user_id text,
    exchange_trade_id text,
    exchange_order_id text,
    exchange_id text,
    instrument_id text,
    order_id text,
    volume bigint,
    price numeric(20,4),
    trade_date_time timestamp without time zone,
    commission numeric(20,2),
    close_profit numeric(20,2),
    hedge_flag text,
    direction text,
    "offset" text,
    lm_account_id bigint,
    price_decs bigint,
    product_id text,
    index bigint,
    ins_class text,
    volume_multiple bigint,
    is_real_account boolean,
    weight bigint,
    tags jsonb
);

CREATE TABLE public."TradeLog" (
    id integer NOT NULL,
    trading_day date,
    "timestamp" timestamp without time zone,
    user_key text,
    investor_id text,
    user_id text,
    exchange_trade_id text,
    exchange_order_id text,
    exchange_id text,
    instrument_id text,
    order_id text,
    volume bigint,
    price numeric(20,4),
    trade_date_time timestamp without time zone,
    commission numeric(20,2),
    close_profit numeric(20,2),
    hedge_flag text,
    direction text,
    "offset" text,
    lm_account_id bigint,
    price_decs bigint,
    product_id text,
    index bigint,
    ins_class text,
    volume_multiple bigint,
    is_real_account boolean,
    weight bigint,
    tags jsonb
);

ALTER TABLE public."TradeLog" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."TradeLog_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."TradeModeConfig" (
    id integer NOT NULL,
    group_id bigint,
    mode bigint,
    backend_id bigint,
    server_id bigint
);

ALTER TABLE public."TradeModeConfig" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."TradeModeConfig_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

ALTER TABLE public."Trade" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Trade_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."Trader" (
    id integer NOT NULL,
    trader_name text,
    password text,
    alias_name text,
    trader_type text,
    group_id bigint,
    server_id bigint,
    deleted boolean,
    status bigint,
    status_msg text
);

CREATE TABLE public."TraderLoginRecords" (
    id integer NOT NULL,
    "timestamp" timestamp without time zone,
    user_key text,
    backend_id bigint,
    client_ip text,
    client_port bigint,
    client_app_id text,
    client_mac_address text,
    client_system_info text
);

ALTER TABLE public."TraderLoginRecords" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."TraderLoginRecords_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

ALTER TABLE public."Trader" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."Trader_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."TransferRecord" (
    id integer NOT NULL,
    date_time bigint,
    trading_day bigint,
    trader_id bigint,
    operator_id bigint,
    transaction_type text,
    amount double precision,
    description text
);

ALTER TABLE public."TransferRecord" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."TransferRecord_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

CREATE TABLE public."User" (
    id integer NOT NULL,
    user_name text,
    password text,
    alias_name text,
    group_id bigint,
    role_id bigint,
    permission_mask bigint,
    deleted boolean,
    credential_epoch bigint
);

CREATE TABLE public."UserLoginRecords" (
    id integer NOT NULL,
    login_user text,
    login_time timestamp without time zone,
    login_result text,
    login_ip text
);

ALTER TABLE public."UserLoginRecords" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."UserLoginRecords_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

ALTER TABLE public."User" ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public."User_id_seq"
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);

ALTER TABLE ONLY public."AbnormalExerciseStatement"
    ADD CONSTRAINT "AbnormalExerciseStatement_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."AbnormalTradeLog"
    ADD CONSTRAINT "AbnormalTradeLog_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."AccountSnap"
    ADD CONSTRAINT "AccountSnap_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."BackendAccount"
    ADD CONSTRAINT "BackendAccount_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Channel"
    ADD CONSTRAINT "Channel_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."CloseLog"
    ADD CONSTRAINT "CloseLog_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."DbLmMemo"
    ADD CONSTRAINT "DbLmMemo_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."DbTag"
    ADD CONSTRAINT "DbTag_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."DeliveryLog"
    ADD CONSTRAINT "DeliveryLog_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."ExecOrderLog"
    ADD CONSTRAINT "ExecOrderLog_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."ExecOrder"
    ADD CONSTRAINT "ExecOrder_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."ExerciseStatement"
    ADD CONSTRAINT "ExerciseStatement_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."FrontCoreStatus"
    ADD CONSTRAINT "FrontCoreStatus_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Group"
    ADD CONSTRAINT "Group_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."InstrumentSnap"
    ADD CONSTRAINT "InstrumentSnap_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Message"
    ADD CONSTRAINT "Message_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."OrderLog"
    ADD CONSTRAINT "OrderLog_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Order"
    ADD CONSTRAINT "Order_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."PositionDeliveryDetail"
    ADD CONSTRAINT "PositionDeliveryDetail_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."PositionDetailInfo"
    ADD CONSTRAINT "PositionDetailInfo_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."PositionSnap"
    ADD CONSTRAINT "PositionSnap_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."ProxyExecOrderKeyRelation"
    ADD CONSTRAINT "ProxyExecOrderKeyRelation_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."ProxyOrderKeyRelation"
    ADD CONSTRAINT "ProxyOrderKeyRelation_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."RateConfig"
    ADD CONSTRAINT "RateConfig_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."RateLimit"
    ADD CONSTRAINT "RateLimit_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."RealExecOrderKeyRelation"
    ADD CONSTRAINT "RealExecOrderKeyRelation_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."RealOrderKeyRelation"
    ADD CONSTRAINT "RealOrderKeyRelation_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."RiskControlRule"
    ADD CONSTRAINT "RiskControlRule_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Role"
    ADD CONSTRAINT "Role_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."SelfTradeRule"
    ADD CONSTRAINT "SelfTradeRule_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Settlement"
    ADD CONSTRAINT "Settlement_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."SysConfig"
    ADD CONSTRAINT "SysConfig_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."TradeLog"
    ADD CONSTRAINT "TradeLog_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."TradeModeConfig"
    ADD CONSTRAINT "TradeModeConfig_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Trade"
    ADD CONSTRAINT "Trade_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."TraderLoginRecords"
    ADD CONSTRAINT "TraderLoginRecords_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."Trader"
    ADD CONSTRAINT "Trader_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."TransferRecord"
    ADD CONSTRAINT "TransferRecord_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."UserLoginRecords"
    ADD CONSTRAINT "UserLoginRecords_pkey" PRIMARY KEY (id);

ALTER TABLE ONLY public."User"
    ADD CONSTRAINT "User_pkey" PRIMARY KEY (id);

CREATE UNIQUE INDEX "AbnormalExerciseStatement_unit_id" ON public."AbnormalExerciseStatement" USING btree (unit_id);

CREATE UNIQUE INDEX "AbnormalTradeLog_unit_id" ON public."AbnormalTradeLog" USING btree (unit_id);
