// The manager support of the asio event loop, built over standalone asio.
#define XQ_ASIO_BOOST 0
#include "eventloop/asio_manager_support_impl.ipp"
