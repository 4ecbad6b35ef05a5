// The security a connection is made with: the message security, the trust and certificates,
// and the user identity. The frame, the workbench, the connection dialog and the saved profiles
// all describe a connection's security with this one record.

export const noneSecurityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";

export interface ConnectionSecurity {
  messageSecurityMode: string;
  securityPolicyUri: string;
  userTokenPolicyId: string;
  serverCertificateSha256: string;
  trustMode: string;
  pkiFolderPath: string;
  applicationCertificateMode: string;
  applicationCertificatePath: string;
  applicationPrivateKeyPath: string;
  userIdentityType: string;
  username: string;
  userCertificatePath: string;
  userPrivateKeyPath: string;
}

export const securityMembers: readonly (keyof ConnectionSecurity)[] = [
  "messageSecurityMode",
  "securityPolicyUri",
  "userTokenPolicyId",
  "serverCertificateSha256",
  "trustMode",
  "pkiFolderPath",
  "applicationCertificateMode",
  "applicationCertificatePath",
  "applicationPrivateKeyPath",
  "userIdentityType",
  "username",
  "userCertificatePath",
  "userPrivateKeyPath",
];

export function defaultConnectionSecurity(): ConnectionSecurity {
  return {
    messageSecurityMode: "None",
    securityPolicyUri: noneSecurityPolicyUri,
    userTokenPolicyId: "",
    serverCertificateSha256: "",
    trustMode: "inherit",
    pkiFolderPath: "",
    applicationCertificateMode: "none",
    applicationCertificatePath: "",
    applicationPrivateKeyPath: "",
    userIdentityType: "anonymous",
    username: "",
    userCertificatePath: "",
    userPrivateKeyPath: "",
  };
}

export function sameSecuritySettings(a: ConnectionSecurity, b: ConnectionSecurity): boolean {
  return securityMembers.every((member) => a[member] === b[member]);
}
