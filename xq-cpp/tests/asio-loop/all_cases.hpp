#pragma once
// The cases every flavour runs; a flavour's test file includes this after defining its
// flavour type (IoContext and create) and instantiates them with XQ_INSTANTIATE_ASIO_CASES.

#include "event_loop_cases.hpp"
#include "interrupt_manager_cases.hpp"
#include "tcp_connection_manager_cases.hpp"
#include "udp_connection_manager_cases.hpp"

#define XQ_INSTANTIATE_ASIO_CASES(prefix, flavour)                                                                     \
    namespace xq::test {                                                                                               \
    INSTANTIATE_TYPED_TEST_SUITE_P(prefix, AsioEventLoopTest, flavour);                                                \
    INSTANTIATE_TYPED_TEST_SUITE_P(prefix, AsioInterruptManagerTest, flavour);                                         \
    INSTANTIATE_TYPED_TEST_SUITE_P(prefix, AsioTcpManagerTest, flavour);                                               \
    INSTANTIATE_TYPED_TEST_SUITE_P(prefix, AsioUdpManagerTest, flavour);                                               \
    }
