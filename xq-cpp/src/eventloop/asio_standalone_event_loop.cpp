// The event loop of the asio event loop, built over standalone asio.
#define XQ_ASIO_BOOST 0
#include "eventloop/asio_event_loop_impl.ipp"
