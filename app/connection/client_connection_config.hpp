// Building the configuration of an OPC UA client from the application settings and one
// connection's security choices: application description, trust in server certificates,
// channel security with the application certificate, user identity and transport.
//
//     xq::ClientConfig config;
//     configureClientApplicationDescription(config, settings.clientDescription);
//     configureClientSecurity(config, preferences.effectiveSecurity(preferences.security),
//                             preferences.password, matchedEndpoint, url);
//     xq::Client client(url.c_str(), std::move(config));
//     configureClientTransport(client, url);
//
// Order: description, security (it installs the trust too), create the client, transport.
// Every function runs on the caller's thread, keeps no state and reports a failure by
// throwing: std::runtime_error with a sentence for the user, xq::StatusCodeException from the
// SDK or the certificate store (BadNotSupported for what this build lacks: web transports and
// elliptic-curve policies), or an OperationError from the stack's identity setters. A
// configuration left half-filled by a failure is to be discarded.
#pragma once

#include <string>

#include <xq/client/client.hpp>
#include <xq/client/client_config.hpp>
#include <xq/types/endpoint_description.hpp>
#include <xq/types/message_security_mode.hpp>
#include <xq/types/user_token_type.hpp>

#include "store/connection_security_settings.hpp"

namespace xq::torvan {

// "None", "Sign", "SignAndEncrypt"; any other value "Invalid".
char const* messageSecurityModeName(xq::MessageSecurityMode mode);
// "anonymous", "username", "certificate", "issuedToken"; any other value "unsupported".
char const* userIdentityTypeName(xq::UserTokenType type);
// True for opc.ws://, opc.wss://, opc.http:// and opc.https:// (case-sensitive prefixes).
bool usesWebTransport(std::string const& endpointUrl);

// Sets the client's application description from the settings' client-description JSON
// ({"applicationName","applicationNameLocale","productUri","applicationUri"}, all strings).
void configureClientApplicationDescription(xq::ClientConfig& config, std::string const& clientDescriptionJson);

// Installs the verification of server certificates: the PKI folder's trust list, guarded by
// the endpoint's host name ("pkiFolder"), or none at all ("acceptAll"). "inherit" must have
// been resolved before. `advertisedUrl`, when not empty, is the URL of the endpoint description
// the connection uses: a certificate naming its host passes the host check as well.
void configureClientTrust(xq::ClientConfig& config, ConnectionSecuritySettings const& settings,
                          std::string const& endpointUrl, std::string const& advertisedUrl = {});

// Installs trust, channel security, application certificate, endpoint, user token policy and
// user identity. `settings` must be effective (ConnectionPreferences::effectiveSecurity).
// `endpoint` is the GetEndpoints description of this URL, mode and policy, or null.
// A user name whose password would cross the network unencrypted (a None endpoint whose
// user token policy has no security policy) is refused unless `allowUnencryptedPassword`.
void configureClientSecurity(xq::ClientConfig& config, ConnectionSecuritySettings const& settings,
                             std::string const& password, xq::EndpointDescription const* endpoint,
                             std::string const& endpointUrl, bool allowUnencryptedPassword = false);

// Prepares the transport of a created client. opc.tcp needs nothing; the web transports are
// not part of this build and throw BadNotSupported with a sentence naming the transport.
void configureClientTransport(xq::Client& client, std::string const& endpointUrl);

}  // namespace xq::torvan
