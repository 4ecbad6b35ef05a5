// The udp connection manager of the asio event loop, built over Boost.Asio.
#define XQ_ASIO_BOOST 1
#include "eventloop/asio_udp_connection_manager_impl.ipp"
