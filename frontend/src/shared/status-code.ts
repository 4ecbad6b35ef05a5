// Status codes as the user reads them: a name for every code the servers send, the text form
// "Name (0x........)", and the decomposition shown where a code is inspected bit by bit. The
// native side sends a symbol with the codes it knows; the page names the rest from this table.
import { hex8 } from "./opcua-text";

export interface StatusCodeRow {
  readonly name: string;
  readonly code: number;
  readonly description: string;
}

/** A status code as it arrives on the page: a number, or an object without `Code` for Good. */
export type StatusCodeValue = number | { readonly Code?: number; readonly Symbol?: string };

export interface StatusCodeObject {
  Code?: number;
  Symbol?: string;
}

export type StatusSeverity = "Good" | "Uncertain" | "Bad";

// Good, Uncertain and Bad rows, each group sorted by name ignoring case. The rows are the same
// list that the native side's name table is generated from, so both sides name a code alike.
const rows: ReadonlyArray<readonly [string, number, string]> = [
  ["Good", 0x00000000, "The operation succeeded."],
  ["GoodCallAgain", 0x00A90000, "The operation is not finished and needs to be called again."],
  ["GoodCascade", 0x04090000, "The value is accurate, and the signal source supports cascade handshaking."],
  ["GoodCascadeInitializationAcknowledged", 0x04010000, "The value source supports cascade handshaking and the value has been Initialized based on an initialization request from a cascade secondary."],
  ["GoodCascadeInitializationRequest", 0x04020000, "The value source supports cascade handshaking and is requesting initialization of a cascade primary."],
  ["GoodCascadeNotInvited", 0x04030000, "The value source supports cascade handshaking, however, the source’s current state does not allow for cascade."],
  ["GoodCascadeNotSelected", 0x04040000, "The value source supports cascade handshaking, however, the source has not selected the corresponding cascade primary for use."],
  ["GoodClamped", 0x00300000, "The value written was accepted but was clamped."],
  ["GoodCommunicationEvent", 0x00A70000, "The communication layer has raised an event."],
  ["GoodCompletesAsynchronously", 0x002E0000, "The processing will complete asynchronously."],
  ["GoodDataIgnored", 0x00D90000, "The request specifies fields which are not valid for the EventType or cannot be saved by the historian."],
  ["GoodDependentValueChanged", 0x00E00000, "A dependent value has been changed but the change has not been applied to the device."],
  ["GoodEdited", 0x00DC0000, "The value does not come from the real source and has been edited by the server."],
  ["GoodEdited_DependentValueChanged", 0x01160000, "It is delivered with a dominant Variable value when a dependent Variable has changed but the change has not been applied."],
  ["GoodEdited_DominantValueChanged", 0x01170000, "It is delivered with a dependent Variable value when a dominant Variable has changed but the change has not been applied."],
  ["GoodEdited_DominantValueChanged_DependentValueChanged", 0x01180000, "It is delivered with a dependent Variable value when a dominant or dependent Variable has changed but change has not been applied."],
  ["GoodEntryInserted", 0x00A20000, "The data or event was successfully inserted into the historical database."],
  ["GoodEntryReplaced", 0x00A30000, "The data or event field was successfully replaced in the historical database."],
  ["GoodFaultStateActive", 0x04070000, "There is a fault state condition active in the value source."],
  ["GoodInitiateFaultState", 0x04080000, "A fault state condition is being requested of the destination."],
  ["GoodLocalOverride", 0x00960000, "The value has been overridden."],
  ["GoodMoreData", 0x00A60000, "More data is available in the time range beyond the number of values requested."],
  ["GoodNoData", 0x00A50000, "No data exists for the requested time range or event filter."],
  ["GoodNonCriticalTimeout", 0x00AA0000, "A non-critical timeout occurred."],
  ["GoodOverload", 0x002F0000, "Sampling has slowed down due to resource limitations."],
  ["GoodPasswordChangeRequired", 0x00EF0000, "The log-on for the user succeeded but the user is required to change the password."],
  ["GoodPostActionFailed", 0x00DD0000, "There was an error in execution of these post-actions."],
  ["GoodResultsMayBeIncomplete", 0x00BA0000, "The server should have followed a reference to a node in a remote server but did not. The result set may be incomplete."],
  ["GoodRetransmissionQueueNotSupported", 0x00DF0000, "The Server does not support retransmission queue and acknowledgement of sequence numbers is not available."],
  ["GoodShutdownEvent", 0x00A80000, "The system is shutting down."],
  ["GoodSubscriptionTransferred", 0x002D0000, "The subscription was transferred to another session."],
  ["Uncertain", 0x40000000, "The operation was uncertain."],
  ["UncertainConfigurationError", 0x420F0000, "The value may not be accurate due to a configuration issue."],
  ["UncertainDataSubNormal", 0x40A40000, "The value is derived from multiple values and has less than the required number of Good values."],
  ["UncertainDependentValueChanged", 0x40E20000, "A dependent value has been changed but the change has not been applied to the device. The quality of the dominant variable is uncertain."],
  ["UncertainDominantValueChanged", 0x40DE0000, "The related EngineeringUnit has been changed but the Variable Value is still provided based on the previous unit."],
  ["UncertainEngineeringUnitsExceeded", 0x40940000, "The value is outside of the range of values defined for this parameter."],
  ["UncertainInitialValue", 0x40920000, "The value is an initial value for a variable that normally receives its value from another variable."],
  ["UncertainLastUsableValue", 0x40900000, "Whatever was updating this value has stopped doing so."],
  ["UncertainNoCommunicationLastUsableValue", 0x408F0000, "Communication to the data source has failed. The variable value is the last value that had a good quality."],
  ["UncertainNotAllNodesAvailable", 0x40C00000, "The list of references may not be complete because the underlying system is not available."],
  ["UncertainReferenceNotDeleted", 0x40BC0000, "The server was not able to delete all target references."],
  ["UncertainReferenceOutOfServer", 0x406C0000, "One of the references to follow in the relative path references to a node in the address space in another server."],
  ["UncertainSensorCalibration", 0x420A0000, "The value may not be accurate due to a sensor calibration fault."],
  ["UncertainSensorNotAccurate", 0x40930000, "The value is at one of the sensor limits."],
  ["UncertainSimulatedValue", 0x42090000, "The value is simulated."],
  ["UncertainSubNormal", 0x40950000, "The value is derived from multiple sources and has less than the required number of Good sources."],
  ["UncertainSubstituteValue", 0x40910000, "The value is an operational value that was manually overwritten."],
  ["UncertainTransducerInManual", 0x42080000, "The value may not be accurate because the transducer is in manual mode."],
  ["Bad", 0x80000000, "The operation failed."],
  ["BadAggregateConfigurationRejected", 0x80DA0000, "The aggregate configuration is not valid for specified node."],
  ["BadAggregateInvalidInputs", 0x80D60000, "The aggregate value could not be derived due to invalid data inputs."],
  ["BadAggregateListMismatch", 0x80D40000, "The requested number of Aggregates does not match the requested number of NodeIds."],
  ["BadAggregateNotSupported", 0x80D50000, "The requested Aggregate is not support by the server."],
  ["BadAlreadyExists", 0x81150000, "An equivalent rule already exists."],
  ["BadApplicationSignatureInvalid", 0x80580000, "The signature generated with the client certificate is missing or invalid."],
  ["BadArgumentsMissing", 0x80760000, "The client did not specify all of the input arguments for the method."],
  ["BadAttributeIdInvalid", 0x80350000, "The attribute is not supported for the specified Node."],
  ["BadBoundNotFound", 0x80D70000, "No data found to provide upper or lower bound value."],
  ["BadBoundNotSupported", 0x80D80000, "The server cannot retrieve a bound for the variable."],
  ["BadBrowseDirectionInvalid", 0x804D0000, "The browse direction is not valid."],
  ["BadBrowseNameDuplicated", 0x80610000, "The browse name is not unique among nodes that share the same relationship with the parent."],
  ["BadBrowseNameInvalid", 0x80600000, "The browse name is invalid."],
  ["BadCertificateChainIncomplete", 0x810D0000, "The certificate chain is incomplete."],
  ["BadCertificateHostNameInvalid", 0x80160000, "The HostName used to connect to a server does not match a HostName in the certificate."],
  ["BadCertificateInvalid", 0x80120000, "The certificate provided as a parameter is not valid."],
  ["BadCertificateIssuerRevocationUnknown", 0x801C0000, "It was not possible to determine if the issuer certificate has been revoked."],
  ["BadCertificateIssuerRevoked", 0x801E0000, "The issuer certificate has been revoked."],
  ["BadCertificateIssuerTimeInvalid", 0x80150000, "An issuer certificate has expired or is not yet valid."],
  ["BadCertificateIssuerUseNotAllowed", 0x80190000, "The issuer certificate may not be used for the requested operation."],
  ["BadCertificatePolicyCheckFailed", 0x81140000, "The certificate does not meet the requirements of the security policy."],
  ["BadCertificateRevocationUnknown", 0x801B0000, "It was not possible to determine if the certificate has been revoked."],
  ["BadCertificateRevoked", 0x801D0000, "The certificate has been revoked."],
  ["BadCertificateTimeInvalid", 0x80140000, "The certificate has expired or is not yet valid."],
  ["BadCertificateUntrusted", 0x801A0000, "The certificate is not trusted."],
  ["BadCertificateUriInvalid", 0x80170000, "The URI specified in the ApplicationDescription does not match the URI in the certificate."],
  ["BadCertificateUseNotAllowed", 0x80180000, "The certificate may not be used for the requested operation."],
  ["BadCommunicationError", 0x80050000, "A low level communication error occurred."],
  ["BadConditionAlreadyDisabled", 0x80980000, "This condition has already been disabled."],
  ["BadConditionAlreadyEnabled", 0x80CC0000, "This condition has already been enabled."],
  ["BadConditionAlreadyShelved", 0x80D10000, "The condition has already been shelved."],
  ["BadConditionBranchAlreadyAcked", 0x80CF0000, "The condition branch has already been acknowledged."],
  ["BadConditionBranchAlreadyConfirmed", 0x80D00000, "The condition branch has already been confirmed."],
  ["BadConditionDisabled", 0x80990000, "Property not available, this condition is disabled."],
  ["BadConditionNotShelved", 0x80D20000, "The condition is not currently shelved."],
  ["BadConfigurationError", 0x80890000, "There is a problem with the configuration that affects the usefulness of the value."],
  ["BadConnectionClosed", 0x80AE0000, "The network connection has been closed."],
  ["BadConnectionRejected", 0x80AC0000, "Could not establish a network connection to remote server."],
  ["BadContentFilterInvalid", 0x80480000, "The content filter is not valid."],
  ["BadContinuationPointInvalid", 0x804A0000, "The continuation point provide is longer valid."],
  ["BadDataEncodingInvalid", 0x80380000, "The data encoding is invalid."],
  ["BadDataEncodingUnsupported", 0x80390000, "The server does not support the requested data encoding for the node."],
  ["BadDataLost", 0x809D0000, "Data is missing due to collection started/stopped/lost."],
  ["BadDataSetIdInvalid", 0x80E70000, "The DataSet specified for the DataSetWriter creation is invalid."],
  ["BadDataTypeIdUnknown", 0x80110000, "The extension object cannot be (de)serialized because the data type id is not recognized."],
  ["BadDataUnavailable", 0x809E0000, "Expected data is unavailable for the requested time range due to an un-mounted volume, an off-line archive or tape, or similar reason for temporary unavailability."],
  ["BadDeadbandFilterInvalid", 0x808E0000, "The deadband filter is not valid."],
  ["BadDecodingError", 0x80070000, "Decoding halted because of invalid data in the stream."],
  ["BadDependentValueChanged", 0x80E30000, "A dependent value has been changed but the change has not been applied to the device. The quality of the dominant variable is Bad."],
  ["BadDeviceFailure", 0x808B0000, "There has been a failure in the device/data source that generates the value that has affected the value."],
  ["BadDialogNotActive", 0x80CD0000, "The dialog condition is not active."],
  ["BadDialogResponseInvalid", 0x80CE0000, "The response is not valid for the dialog."],
  ["BadDisconnect", 0x80AD0000, "The server has disconnected from the client."],
  ["BadDiscoveryUrlMissing", 0x80510000, "No DiscoveryUrl was specified."],
  ["BadDominantValueChanged", 0x80E10000, "The related EngineeringUnit has been changed but this change has not been applied to the device. The Variable Value is still dependent on the previous unit but its status is currently Bad."],
  ["BadDuplicateReferenceNotAllowed", 0x80660000, "The reference type between the nodes is already defined."],
  ["BadEdited_OutOfRange", 0x81190000, "It is delivered with a Variable value when Variable has changed but the value is not legal."],
  ["BadEdited_OutOfRange_DominantValueChanged", 0x811C0000, "It is delivered with a dependent Variable value when a dominant Variable has changed, the value is not legal and the change has not been applied."],
  ["BadEdited_OutOfRange_DominantValueChanged_DependentValueChanged", 0x811E0000, "It is delivered with a dependent Variable value when a dominant or dependent Variable has changed, the value is not legal and the change has not been applied."],
  ["BadEncodingError", 0x80060000, "Encoding halted because of invalid data in the objects being serialized."],
  ["BadEncodingLimitsExceeded", 0x80080000, "The message encoding/decoding limits imposed by the stack have been exceeded."],
  ["BadEndOfStream", 0x80B00000, "Cannot move beyond end of the stream."],
  ["BadEntryExists", 0x809F0000, "The data or event was not successfully inserted because a matching entry exists."],
  ["BadEventFilterInvalid", 0x80470000, "The event filter is not valid."],
  ["BadEventIdUnknown", 0x809A0000, "The specified event id is not recognized."],
  ["BadEventNotAcknowledgeable", 0x80BB0000, "The event cannot be acknowledged."],
  ["BadExpectedStreamToBlock", 0x80B40000, "The stream did not return all data requested (possibly because it is a non-blocking stream)."],
  ["BadFilterElementInvalid", 0x80C40000, "The referenced element is not a valid element in the content filter."],
  ["BadFilterLiteralInvalid", 0x80C50000, "The referenced literal is not a valid value."],
  ["BadFilterNotAllowed", 0x80450000, "A monitoring filter cannot be used in combination with the attribute specified."],
  ["BadFilterOperandCountMismatch", 0x80C30000, "The number of operands provided for the filter operator was less then expected for the operand provided."],
  ["BadFilterOperandInvalid", 0x80490000, "The operand used in a content filter is not valid."],
  ["BadFilterOperatorInvalid", 0x80C10000, "An unrecognized operator was provided in a filter."],
  ["BadFilterOperatorUnsupported", 0x80C20000, "A valid operator was provided, but the server does not provide support for this filter operator."],
  ["BadHistoryOperationInvalid", 0x80710000, "The history details parameter is not valid."],
  ["BadHistoryOperationUnsupported", 0x80720000, "The server does not support the requested operation."],
  ["BadIdentityChangeNotSupported", 0x80C60000, "The server does not support changing the user identity assigned to the session."],
  ["BadIdentityTokenInvalid", 0x80200000, "The user identity token is not valid."],
  ["BadIdentityTokenRejected", 0x80210000, "The user identity token is valid but the server has rejected it."],
  ["BadIndexRangeInvalid", 0x80360000, "The syntax of the index range parameter is invalid."],
  ["BadIndexRangeNoData", 0x80370000, "No data exists within the range of indexes specified."],
  ["BadInitialValue_OutOfRange", 0x811A0000, "It is delivered with a Variable value when a source Variable has changed but the value is not legal."],
  ["BadInsufficientClientProfile", 0x807C0000, "The client of the current session does not support one or more Profiles that are necessary for the subscription."],
  ["BadInternalError", 0x80020000, "An internal error occurred as a result of a programming or configuration error."],
  ["BadInvalidArgument", 0x80AB0000, "One or more arguments are invalid."],
  ["BadInvalidSelfReference", 0x80670000, "The server does not allow this type of self reference on this node."],
  ["BadInvalidState", 0x80AF0000, "The operation cannot be completed because the object is closed, uninitialized or in some other invalid state."],
  ["BadInvalidTimestamp", 0x80230000, "The timestamp is outside the range allowed by the server."],
  ["BadInvalidTimestampArgument", 0x80BD0000, "The defined timestamp to return was invalid."],
  ["BadLicenseExpired", 0x810E0000, "The server requires a license to operate in general or to perform a service or operation, but existing license is expired."],
  ["BadLicenseLimitsExceeded", 0x810F0000, "The server has limits on number of allowed operations / objects, based on installed licenses, and these limits where exceeded."],
  ["BadLicenseNotAvailable", 0x81100000, "The server does not have a license which is required to operate in general or to perform a service or operation."],
  ["BadLocaleNotSupported", 0x80ED0000, "The requested Locale is not supported."],
  ["BadLocked", 0x80E90000, "The requested operation is not allowed, because the Node is locked by a different application."],
  ["BadMaxAgeInvalid", 0x80700000, "The max age parameter is invalid."],
  ["BadMaxConnectionsReached", 0x80B70000, "The operation could not be finished because all available connections are in use."],
  ["BadMessageNotAvailable", 0x807B0000, "The requested notification message is no longer available."],
  ["BadMethodInvalid", 0x80750000, "The method id does not refer to a method for the specified object."],
  ["BadMonitoredItemFilterInvalid", 0x80430000, "The monitored item filter parameter is not valid."],
  ["BadMonitoredItemFilterUnsupported", 0x80440000, "The server does not support the requested monitored item filter."],
  ["BadMonitoredItemIdInvalid", 0x80420000, "The monitoring item id does not refer to a valid monitored item."],
  ["BadMonitoringModeInvalid", 0x80410000, "The monitoring mode is invalid."],
  ["BadNoCommunication", 0x80310000, "Communication with the data source is defined, but not established, and there is no last known value available."],
  ["BadNoContinuationPoints", 0x804B0000, "The operation could not be processed because all continuation points have been allocated."],
  ["BadNoData", 0x809B0000, "No data exists for the requested time range or event filter."],
  ["BadNoDataAvailable", 0x80B10000, "No data is currently available for reading from a non-blocking stream."],
  ["BadNodeAttributesInvalid", 0x80620000, "The node attributes are not valid for the node class."],
  ["BadNodeClassInvalid", 0x805F0000, "The node class is not valid."],
  ["BadNodeIdExists", 0x805E0000, "The requested node id is already used by another node."],
  ["BadNodeIdInvalid", 0x80330000, "The syntax of the node id is not valid."],
  ["BadNodeIdRejected", 0x805D0000, "The requested node id was reject because it was either invalid or server does not allow node ids to be specified by the client."],
  ["BadNodeIdUnknown", 0x80340000, "The node id refers to a node that does not exist in the server address space."],
  ["BadNoDeleteRights", 0x80690000, "The server will not allow the node to be deleted."],
  ["BadNodeNotInView", 0x804E0000, "The node is not part of the view."],
  ["BadNoEntryExists", 0x80A00000, "The data or event was not successfully updated because no matching entry exists."],
  ["BadNoMatch", 0x806F0000, "The requested operation has no match to return."],
  ["BadNonceInvalid", 0x80240000, "The nonce does appear to be not a random value or it is not the correct length."],
  ["BadNoSubscription", 0x80790000, "There is no subscription available for this session."],
  ["BadNotConnected", 0x808A0000, "The variable should receive its value from another variable, but has never been configured to do so."],
  ["BadNotExecutable", 0x81110000, "The executable attribute does not allow the execution of the method."],
  ["BadNotFound", 0x803E0000, "A requested item was not found or a search operation ended without success."],
  ["BadNothingToDo", 0x800F0000, "No processing could be done because there was nothing to do."],
  ["BadNotImplemented", 0x80400000, "Requested operation is not implemented."],
  ["BadNotReadable", 0x803A0000, "The access level does not allow reading or subscribing to the Node."],
  ["BadNotSupported", 0x803D0000, "The requested operation is not supported."],
  ["BadNotTypeDefinition", 0x80C80000, "The provided Nodeid was not a type definition nodeid."],
  ["BadNotWritable", 0x803B0000, "The access level does not allow writing to the Node."],
  ["BadNoValidCertificates", 0x80590000, "The client did not provide at least one software certificate that is valid and meets the profile requirements for the server."],
  ["BadNumericOverflow", 0x81120000, "The number was not accepted because of a numeric overflow."],
  ["BadObjectDeleted", 0x803F0000, "The object cannot be used because it has been deleted."],
  ["BadOperationAbandoned", 0x80B30000, "The asynchronous operation was abandoned by the caller."],
  ["BadOutOfMemory", 0x80030000, "Not enough memory to complete the operation."],
  ["BadOutOfRange", 0x803C0000, "The value was out of range."],
  ["BadOutOfRange_DominantValueChanged", 0x811B0000, "It is delivered with a dependent Variable value when a dominant Variable has changed and the value is not legal."],
  ["BadOutOfRange_DominantValueChanged_DependentValueChanged", 0x811D0000, "It is delivered with a dependent Variable value when a dominant or dependent Variable has changed and the value is not legal."],
  ["BadOutOfService", 0x808D0000, "The source of the data is not operational."],
  ["BadParentNodeIdInvalid", 0x805B0000, "The parent node id does not to refer to a valid node."],
  ["BadProtocolVersionUnsupported", 0x80BE0000, "The applications do not have compatible protocol versions."],
  ["BadQueryTooComplex", 0x806E0000, "The requested operation requires too many resources in the server."],
  ["BadReferenceLocalOnly", 0x80680000, "The reference type is not valid for a reference to a remote server."],
  ["BadReferenceNotAllowed", 0x805C0000, "The reference could not be created because it violates constraints imposed by the data model."],
  ["BadReferenceTypeIdInvalid", 0x804C0000, "The reference type id does not refer to a valid reference type node."],
  ["BadRefreshInProgress", 0x80970000, "This Condition refresh failed, a Condition refresh operation is already in progress."],
  ["BadRequestCancelledByClient", 0x802C0000, "The request was cancelled by the client."],
  ["BadRequestCancelledByRequest", 0x805A0000, "The request was cancelled by the client with the Cancel service."],
  ["BadRequestHeaderInvalid", 0x802A0000, "The header for the request is missing or invalid."],
  ["BadRequestInterrupted", 0x80840000, "The request could not be sent because of a network interruption."],
  ["BadRequestNotAllowed", 0x80E40000, "The request was rejected by the server because it did not meet the criteria set by the server."],
  ["BadRequestNotComplete", 0x81130000, "The request has not been processed by the server yet."],
  ["BadRequestTimeout", 0x80850000, "Timeout occurred while processing the request."],
  ["BadRequestTooLarge", 0x80B80000, "The request message size exceeds limits set by the server."],
  ["BadRequestTypeInvalid", 0x80530000, "The security token request type is not valid."],
  ["BadRequiresLock", 0x80EC0000, "The requested operation is not allowed, because the Node is not locked by the application."],
  ["BadResourceUnavailable", 0x80040000, "An operating system resource is not available."],
  ["BadResponseTooLarge", 0x80B90000, "The response message size exceeds limits set by the client."],
  ["BadSecureChannelClosed", 0x80860000, "The secure channel has been closed."],
  ["BadSecureChannelIdInvalid", 0x80220000, "The specified secure channel is no longer valid."],
  ["BadSecureChannelTokenUnknown", 0x80870000, "The token has expired or is not recognized."],
  ["BadSecurityChecksFailed", 0x80130000, "An error occurred verifying security."],
  ["BadSecurityModeInsufficient", 0x80E60000, "The operation is not permitted over the current secure channel."],
  ["BadSecurityModeRejected", 0x80540000, "The security mode does not meet the requirements set by the server."],
  ["BadSecurityPolicyRejected", 0x80550000, "The security policy does not meet the requirements set by the server."],
  ["BadSempahoreFileMissing", 0x80520000, "The semaphore file specified by the client is not valid."],
  ["BadSensorFailure", 0x808C0000, "There has been a failure in the sensor from which the value is derived by the device/data source."],
  ["BadSequenceNumberInvalid", 0x80880000, "The sequence number is not valid."],
  ["BadSequenceNumberUnknown", 0x807A0000, "The sequence number is unknown to the server."],
  ["BadServerHalted", 0x800E0000, "The server has stopped and cannot process any requests."],
  ["BadServerIndexInvalid", 0x806A0000, "The server index is not valid."],
  ["BadServerNameMissing", 0x80500000, "No ServerName was specified."],
  ["BadServerNotConnected", 0x800D0000, "The operation could not complete because the client is not connected to the server."],
  ["BadServerTooBusy", 0x80EE0000, "The server does not have the resources to process the request at this time."],
  ["BadServerUriInvalid", 0x804F0000, "The ServerUri is not a valid URI."],
  ["BadServiceUnsupported", 0x800B0000, "The server does not support the requested service."],
  ["BadSessionClosed", 0x80260000, "The session was closed by the client."],
  ["BadSessionIdInvalid", 0x80250000, "The session id is not valid."],
  ["BadSessionNotActivated", 0x80270000, "The session cannot be used because ActivateSession has not been called."],
  ["BadShelvingTimeOutOfRange", 0x80D30000, "The shelving time not within an acceptable range."],
  ["BadShutdown", 0x800C0000, "The operation was cancelled because the application is shutting down."],
  ["BadSourceNodeIdInvalid", 0x80640000, "The source node id does not reference a valid node."],
  ["BadStateNotActive", 0x80BF0000, "The sub-state machine is not currently active."],
  ["BadStructureMissing", 0x80460000, "A mandatory structured parameter was missing or null."],
  ["BadSubscriptionIdInvalid", 0x80280000, "The subscription id is not valid."],
  ["BadSyntaxError", 0x80B60000, "A value had an invalid syntax."],
  ["BadTargetNodeIdInvalid", 0x80650000, "The target node id does not reference a valid node."],
  ["BadTcpEndpointUrlInvalid", 0x80830000, "The server does not recognize the QueryString specified."],
  ["BadTcpInternalError", 0x80820000, "An internal error occurred."],
  ["BadTcpMessageTooLarge", 0x80800000, "The size of the message chunk specified in the header is too large."],
  ["BadTcpMessageTypeInvalid", 0x807E0000, "The type of the message specified in the header invalid."],
  ["BadTcpNotEnoughResources", 0x80810000, "There are not enough resources to process the request."],
  ["BadTcpSecureChannelUnknown", 0x807F0000, "The SecureChannelId and/or TokenId are not currently in use."],
  ["BadTcpServerTooBusy", 0x807D0000, "The server cannot process the request because it is too busy."],
  ["BadTicketInvalid", 0x81200000, "The device identity needs a ticket before it can be accepted."],
  ["BadTicketRequired", 0x811F0000, "The device identity needs a ticket before it can be accepted."],
  ["BadTimeout", 0x800A0000, "The operation timed out."],
  ["BadTimestampNotSupported", 0x80A10000, "The client requested history using a timestamp format the server does not support (i.e requested ServerTimestamp when server only supports SourceTimestamp)."],
  ["BadTimestampsToReturnInvalid", 0x802B0000, "The timestamps to return parameter is invalid."],
  ["BadTooManyArguments", 0x80E50000, "Too many arguments were provided."],
  ["BadTooManyMatches", 0x806D0000, "The requested operation has too many matches to return."],
  ["BadTooManyMonitoredItems", 0x80DB0000, "The request could not be processed because there are too many monitored items in the subscription."],
  ["BadTooManyOperations", 0x80100000, "The request could not be processed because it specified too many operations."],
  ["BadTooManyPublishRequests", 0x80780000, "The server has reached the maximum number of queued publish requests."],
  ["BadTooManySessions", 0x80560000, "The server has reached its maximum number of sessions."],
  ["BadTooManySubscriptions", 0x80770000, "The server has reached its maximum number of subscriptions."],
  ["BadTransactionPending", 0x80E80000, "The operation is not allowed because a transaction is in progress."],
  ["BadTypeDefinitionInvalid", 0x80630000, "The type definition node id does not reference an appropriate type node."],
  ["BadTypeMismatch", 0x80740000, "The value supplied for the attribute is not of the same type as the attribute's value."],
  ["BadUnexpectedError", 0x80010000, "An unexpected error occurred."],
  ["BadUnknownResponse", 0x80090000, "An unrecognized response was received from the server."],
  ["BadUserAccessDenied", 0x801F0000, "User does not have permission to perform the requested operation."],
  ["BadUserSignatureInvalid", 0x80570000, "The user token signature is missing or invalid."],
  ["BadViewIdUnknown", 0x806B0000, "The view id does not refer to a valid view node."],
  ["BadViewParameterMismatch", 0x80CA0000, "The view parameters are not consistent with each other."],
  ["BadViewTimestampInvalid", 0x80C90000, "The view timestamp is not available or not supported."],
  ["BadViewVersionInvalid", 0x80CB0000, "The view version is not available or not supported."],
  ["BadWaitingForInitialData", 0x80320000, "Waiting for the server to obtain values from the underlying data source."],
  ["BadWaitingForResponse", 0x80B20000, "The asynchronous operation is waiting for a response."],
  ["BadWouldBlock", 0x80B50000, "Non blocking behaviour is required and the operation would block."],
  ["BadWriteNotSupported", 0x80730000, "The server does not support writing the combination of value, status and timestamps provided."],
];

export const statusCodeTable: readonly StatusCodeRow[] = Object.freeze(
  rows.map(([name, code, description]) => Object.freeze({ name, code, description })),
);

const rowsByCode = new Map(statusCodeTable.map((row) => [row.code, row]));

export function lookupStatusCode(code: number): StatusCodeRow | undefined {
  return rowsByCode.get((code & 0xffff0000) >>> 0);
}

export function statusCodeOf(value: StatusCodeValue | null | undefined): number {
  if (typeof value === "number") return value >>> 0;
  if (value !== null && typeof value === "object" && typeof value.Code === "number") return value.Code >>> 0;
  return 0;
}

export function makeStatusCode(code: number, symbol?: string): StatusCodeObject {
  const status: StatusCodeObject = {};
  const unsigned = code >>> 0;
  if (unsigned !== 0) status.Code = unsigned;
  if (symbol !== undefined) status.Symbol = symbol;
  return status;
}

function symbolOf(value: StatusCodeValue | null | undefined): string | undefined {
  if (value === null || typeof value !== "object") return undefined;
  return typeof value.Symbol === "string" && value.Symbol !== "" ? value.Symbol : undefined;
}

export function statusCodeName(value: StatusCodeValue | null | undefined): string {
  return symbolOf(value) ?? lookupStatusCode(statusCodeOf(value))?.name ?? "Unknown";
}

/** "BadTimeout (0x800A0000)": the name and the full code, info bits included. */
export function formatStatusCode(value: StatusCodeValue | null | undefined): string {
  return `${statusCodeName(value)} (${hex8(statusCodeOf(value))})`;
}

export function formatStatusCodeNumber(code: number, symbol?: string): string {
  return formatStatusCode(makeStatusCode(code, symbol));
}

// A symbol names the upper 16 bits; it survives a change of the lower bits only, and only when
// the table cannot name the new code itself.
export function renameStatusCode(value: StatusCodeValue | null | undefined, code: number): StatusCodeObject {
  const named = lookupStatusCode(code)?.name;
  if (named !== undefined) return makeStatusCode(code, named);
  const symbol = symbolOf(value);
  const sameUpper = ((statusCodeOf(value) ^ code) & 0xffff0000) === 0;
  return makeStatusCode(code, symbol !== undefined && sameUpper ? symbol : undefined);
}

export function mergeStatusCodeBits(value: number, mask: number, bits: number): number {
  return ((value & ~mask) | (bits & mask)) >>> 0;
}

/** Replaces severity and sub-code, keeping the flags and info bits. */
export function replaceStatusCodeUpperBits(value: number, bits: number): number {
  return mergeStatusCodeBits(value, 0xffff0000, bits);
}

const statusCodeText = /^[0-9a-fA-F]{1,8}$/;

export function parseStatusCodeText(text: string): number | undefined {
  const trimmed = text.trim();
  const digits = /^0x/i.test(trimmed) ? trimmed.slice(2) : trimmed;
  return statusCodeText.test(digits) ? Number.parseInt(digits, 16) >>> 0 : undefined;
}

export function statusSeverity(code: number): StatusSeverity {
  const severity = (code >>> 30) & 3;
  return severity === 0 ? "Good" : severity === 1 ? "Uncertain" : "Bad";
}

export type StatusInfoType = "None" | "DataValue" | "Reserved";
export type StatusLimit = "None" | "Low" | "High" | "Constant" | "Not applicable";
export type StatusHistorianOrigin = "Raw" | "Calculated" | "Interpolated" | "Reserved" | "Not applicable";

export interface StatusCodeDescription {
  severity: StatusSeverity;
  subCode: string;
  structureChanged: boolean;
  semanticsChanged: boolean;
  infoType: StatusInfoType;
  infoBits: string;
  limit: StatusLimit;
  overflow: boolean;
  partial: boolean;
  extraData: boolean;
  multiValue: boolean;
  historianOrigin: StatusHistorianOrigin;
  reservedBits: string;
}

const reservedBitsAlways = 0x30003000;
const reservedDataValueBits = 0x00000060;
const limits: readonly StatusLimit[] = ["None", "Low", "High", "Constant"];
const historianOrigins: readonly StatusHistorianOrigin[] = ["Raw", "Calculated", "Interpolated", "Reserved"];

function hex3(value: number): string {
  return "0x" + value.toString(16).toUpperCase().padStart(3, "0");
}

function infoTypeBits(code: number): number {
  return (code >>> 10) & 3;
}

export function describeStatusCode(code: number): StatusCodeDescription {
  const unsigned = code >>> 0;
  const type = infoTypeBits(unsigned);
  const dataValue = type === 1;
  const reserved = unsigned & (reservedBitsAlways | (dataValue ? reservedDataValueBits : 0));
  return {
    severity: statusSeverity(unsigned),
    subCode: hex3((unsigned >>> 16) & 0xfff),
    structureChanged: (unsigned & 0x8000) !== 0,
    semanticsChanged: (unsigned & 0x4000) !== 0,
    infoType: type === 0 ? "None" : dataValue ? "DataValue" : "Reserved",
    infoBits: hex3(unsigned & 0x3ff),
    limit: dataValue ? limits[(unsigned >>> 8) & 3]! : "Not applicable",
    overflow: dataValue && (unsigned & 0x80) !== 0,
    partial: dataValue && (unsigned & 0x04) !== 0,
    extraData: dataValue && (unsigned & 0x08) !== 0,
    multiValue: dataValue && (unsigned & 0x10) !== 0,
    historianOrigin: dataValue ? historianOrigins[unsigned & 3]! : "Not applicable",
    reservedBits: hex8(reserved),
  };
}

export function statusCodeWarnings(code: number): string[] {
  const unsigned = code >>> 0;
  const type = infoTypeBits(unsigned);
  const warnings: string[] = [];
  if (unsigned >>> 30 === 3) warnings.push("Severity 3 is reserved and is treated as Bad.");
  if ((unsigned & reservedBitsAlways) !== 0) warnings.push("Reserved bits are set.");
  if (type >= 2) warnings.push("This InfoType is reserved; information bits have no defined meaning.");
  if (type === 0 && (unsigned & 0x3ff) !== 0) warnings.push("Information bits are set while InfoType is None.");
  if (type === 1 && (unsigned & reservedDataValueBits) !== 0) {
    warnings.push("Reserved DataValue information bits are set.");
  }
  if (type === 1 && (unsigned & 3) === 3) warnings.push("Historian origin 3 is reserved.");
  return warnings;
}

// The search text of each row is built once. Underscores are dropped from the query so that
// "bad_timeout", as the constant is spelled in code, finds BadTimeout; they are dropped from the
// row text too, or the names that contain one (GoodEdited_DependentValueChanged) could never be
// found by their own spelling.
const searchTexts = statusCodeTable.map((row) =>
  `${row.name} ${hex8(row.code)} ${row.code} ${row.description}`.toLowerCase().replaceAll("_", ""),
);

export function searchStatusCodes(query: string): StatusCodeRow[] {
  const words = query.toLowerCase().replaceAll("_", "").trim().split(/\s+/).filter((word) => word !== "");
  return statusCodeTable.filter((_row, index) => words.every((word) => searchTexts[index]!.includes(word)));
}
