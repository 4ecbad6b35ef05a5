// xq.hpp: the whole public SDK in one include.
//
// The SDK is an object layer over the open62541 stack: owning value types, status codes and
// results, asynchronous results, logging and security (types/), the OPC UA client (client/)
// with its subscriptions (subscriptions/), the server (server/) and the event loops that run
// them on GLib or asio (eventloop/). Including a single area header is cheaper to compile;
// this header is for applications that want everything:
//
//   #include <xq/xq.hpp>
//
//   xq::ClientConfig config;
//   xq::Client client{"opc.tcp://localhost:4840", std::move(config)};
//   xq::NodeId const objects{xq::NodeId::Namespace0::ObjectsFolder};
#pragma once

// The generated structure classes of the service messages (ReadRequest, BrowseResult, ...).
#include <xq/types/structures.hpp>

// types
#include <xq/types/application_type.hpp>
#include <xq/types/array.hpp>
#include <xq/types/async_result.hpp>
#include <xq/types/byte_string.hpp>
#include <xq/types/caught_exception.hpp>
#include <xq/types/certificate_group.hpp>
#include <xq/types/data_value.hpp>
#include <xq/types/date_time.hpp>
#include <xq/types/diagnostic_info.hpp>
#include <xq/types/error.hpp>
#include <xq/types/expanded_node_id.hpp>
#include <xq/types/extended_key_usage.hpp>
#include <xq/types/extension_object.hpp>
#include <xq/types/guid.hpp>
#include <xq/types/key_value_map.hpp>
#include <xq/types/localized_text.hpp>
#include <xq/types/log_category.hpp>
#include <xq/types/log_level.hpp>
#include <xq/types/logger.hpp>
#include <xq/types/logger_base.hpp>
#include <xq/types/logger_view.hpp>
#include <xq/types/message_security_mode.hpp>
#include <xq/types/monitoring_mode.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/node_class.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/numeric_range.hpp>
#include <xq/types/optional.hpp>
#include <xq/types/pub_sub_state.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/result.hpp>
#include <xq/types/security_policy.hpp>
#include <xq/types/sequence_checker.hpp>
#include <xq/types/status_code.hpp>
#include <xq/types/status_code_exception.hpp>
#include <xq/types/string.hpp>
#include <xq/types/string_view.hpp>
#include <xq/types/timestamps_to_return.hpp>
#include <xq/types/tls_config.hpp>
#include <xq/types/ua_type_info.hpp>
#include <xq/types/user_token_type.hpp>
#include <xq/types/variant.hpp>
#include <xq/types/version.hpp>
#include <xq/types/xml_element.hpp>

// client
#include <xq/client/asio_event_loop_options.hpp>
#include <xq/client/attribute_accessors.hpp>
#include <xq/client/attribute_masks.hpp>
#include <xq/client/attribute_service.hpp>
#include <xq/client/browse_cursor.hpp>
#include <xq/client/browse_cursor_state.hpp>
#include <xq/client/browse_page.hpp>
#include <xq/client/browse_path.hpp>
#include <xq/client/client.hpp>
#include <xq/client/client_browse_operation.hpp>
#include <xq/client/client_config.hpp>
#include <xq/client/client_facade_types.hpp>
#include <xq/client/client_owner.hpp>
#include <xq/client/client_states.hpp>
#include <xq/client/method_call.hpp>
#include <xq/client/node_owner_registry.hpp>
#include <xq/client/operation_limits.hpp>
#include <xq/client/paged_browse_state.hpp>
#include <xq/client/service_completion.hpp>

// subscriptions
#include <xq/subscriptions/client_subscriptions.hpp>
#include <xq/subscriptions/data_change_monitored_item.hpp>
#include <xq/subscriptions/event_monitored_item.hpp>
#include <xq/subscriptions/handle_state.hpp>
#include <xq/subscriptions/monitored_item.hpp>
#include <xq/subscriptions/operand_text.hpp>
#include <xq/subscriptions/subscription.hpp>

// nodes
#include <xq/nodes/attribute_id.hpp>
#include <xq/nodes/map_async.hpp>
#include <xq/nodes/node.hpp>
#include <xq/nodes/node_browse_metadata.hpp>
#include <xq/nodes/node_owner_members_fwd.hpp>
#include <xq/nodes/node_ref.hpp>

// server
#include <xq/server/attribute_defaults.hpp>
#include <xq/server/call_result.hpp>
#include <xq/server/history_data_backend.hpp>
#include <xq/server/history_database.hpp>
#include <xq/server/local_monitored_item.hpp>
#include <xq/server/pub_sub_configuration.hpp>
#include <xq/server/server.hpp>
#include <xq/server/server_config.hpp>

// eventloop
#include <xq/eventloop/asio_event_loop.hpp>
#include <xq/eventloop/gtk_event_loop.hpp>
#include <xq/eventloop/gtk_event_loop_options.hpp>
#include <xq/eventloop/gtk_interrupt_manager.hpp>
#include <xq/eventloop/gtk_tcp_connection_manager.hpp>
#include <xq/eventloop/gtk_udp_connection_manager.hpp>
