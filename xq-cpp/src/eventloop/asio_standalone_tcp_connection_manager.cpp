// The tcp connection manager of the asio event loop, built over standalone asio.
#define XQ_ASIO_BOOST 0
#include "eventloop/asio_tcp_connection_manager_impl.ipp"
