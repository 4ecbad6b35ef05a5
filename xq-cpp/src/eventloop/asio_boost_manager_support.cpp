// The manager support of the asio event loop, built over Boost.Asio.
#define XQ_ASIO_BOOST 1
#include "eventloop/asio_manager_support_impl.ipp"
