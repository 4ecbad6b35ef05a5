// The event loop of the asio event loop, built over Boost.Asio.
#define XQ_ASIO_BOOST 1
#include "eventloop/asio_event_loop_impl.ipp"
