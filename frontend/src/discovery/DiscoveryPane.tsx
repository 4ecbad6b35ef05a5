import { useMemo, useState, type FormEvent } from "react";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import type { GridColDef } from "@mui/x-data-grid";
import { DataTable, JsonDialog } from "../shared/components";
import {
  applicationRows,
  emptyDiscoveryOutcome,
  emptyRegisteredServer,
  endpointRows,
  networkServerRows,
  parseDiscoveryUrls,
  parseServerNames,
  runDiscovery,
  splitList,
  type DiscoveryBridge,
  type DiscoveryMode,
  type DiscoveryOutcome,
  type DiscoveryQuery,
  type RegisteredServer,
} from "./discovery";
import { EndpointSecurityMode } from "../shared/EndpointSecurityMode";

const services: readonly { mode: DiscoveryMode; label: string }[] = [
  { mode: "endpoints", label: "GetEndpoints" },
  { mode: "servers", label: "FindServers" },
  { mode: "network", label: "FindServersOnNetwork" },
  { mode: "register", label: "RegisterServer" },
  { mode: "register2", label: "RegisterServer2" },
];

const serverTypes: readonly { value: RegisteredServer["serverType"]; label: string }[] = [
  { value: "Server", label: "Server" },
  { value: "ClientAndServer", label: "Client and Server" },
  { value: "DiscoveryServer", label: "Discovery Server" },
];

const columnTitles: Record<DiscoveryMode, readonly string[]> = {
  endpoints: ["Endpoint URL", "Security Mode", "Security Policy", "User Tokens"],
  servers: ["Application Name", "Application URI", "Type", "Product URI", "Discovery URLs"],
  network: ["Record ID", "Server Name", "Discovery URL", "Capabilities"],
  register: ["Record ID", "Server Name", "Discovery URL", "Capabilities"],
  register2: ["Record ID", "Server Name", "Discovery URL", "Capabilities"],
};

const optionalList = "Optional, comma-separated";

interface Row {
  id: number;
  record: unknown;
  [cell: string]: unknown;
}

/** The rows of the current mode, each with the parsed record its Details dialog shows. */
export function discoveryTableRows(mode: DiscoveryMode, outcome: DiscoveryOutcome): Row[] {
  const [cells, records]: [string[][], unknown[]] =
    mode === "endpoints"
      ? [endpointRows(outcome.endpoints), outcome.endpoints]
      : mode === "servers"
        ? [applicationRows(outcome.servers), outcome.servers]
        : mode === "network"
          ? [networkServerRows(outcome.networkServers), outcome.networkServers]
          : [[], []];
  return cells.map((row, index) => ({
    id: index,
    record: records[index],
    ...Object.fromEntries(row.map((cell, column) => ["c" + column, cell])),
  }));
}

export function DiscoveryPane({ bridge, initialUrl }: { bridge: DiscoveryBridge; initialUrl: string }) {
  const [mode, setMode] = useState<DiscoveryMode>("endpoints");
  const [url, setUrl] = useState(initialUrl);
  const [localeIds, setLocaleIds] = useState("");
  const [listText, setListText] = useState("");
  const [startingRecordId, setStartingRecordId] = useState("0");
  const [maxRecords, setMaxRecords] = useState("0");
  const [server, setServer] = useState<RegisteredServer>(emptyRegisteredServer);
  const [serverNames, setServerNames] = useState("");
  const [discoveryUrls, setDiscoveryUrls] = useState("");
  const [includeMdns, setIncludeMdns] = useState(false);
  const [mdnsServerName, setMdnsServerName] = useState("");
  const [mdnsCapabilities, setMdnsCapabilities] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [outcome, setOutcome] = useState<DiscoveryOutcome>(emptyDiscoveryOutcome);
  const [details, setDetails] = useState<unknown>(undefined);

  const query = (): DiscoveryQuery => {
    const registeredServer = { ...server, serverNames: parseServerNames(serverNames), discoveryUrls: parseDiscoveryUrls(discoveryUrls) };
    switch (mode) {
      case "endpoints":
        return { mode, endpointUrl: url, localeIds: splitList(localeIds), profileUris: splitList(listText) };
      case "servers":
        return { mode, endpointUrl: url, localeIds: splitList(localeIds), serverUris: splitList(listText) };
      case "network":
        return {
          mode,
          endpointUrl: url,
          startingRecordId: Number(startingRecordId),
          maxRecordsToReturn: Number(maxRecords),
          serverCapabilityFilter: splitList(listText),
        };
      case "register":
        return { mode, endpointUrl: url, registeredServer };
      case "register2":
        return {
          mode,
          endpointUrl: url,
          registeredServer,
          ...(includeMdns ? { mdnsConfiguration: { mdnsServerName, serverCapabilities: splitList(mdnsCapabilities) } } : {}),
        };
    }
  };

  const send = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      setOutcome(await runDiscovery(bridge, query()));
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  const rows = useMemo(() => discoveryTableRows(mode, outcome), [mode, outcome]);
  const columns = useMemo<GridColDef<Row>[]>(() => {
    const titled: GridColDef<Row>[] = columnTitles[mode].map((title, index) => ({
      field: "c" + index,
      headerName: title,
      ...(index === 0 ? { minWidth: 220 } : { width: 180, minWidth: 130 }),
      ...(mode === "endpoints" && index === 1
        ? { renderCell: (params: { value?: unknown }) => <EndpointSecurityMode mode={String(params.value ?? "")} /> }
        : {}),
    }));
    titled.push({
      field: "details",
      headerName: "",
      width: 82,
      sortable: false,
      filterable: false,
      renderCell: (params) => (
        <Button size="small" variant="outlined" onClick={() => setDetails(params.row.record)}>
          Details
        </Button>
      ),
    });
    return titled;
  }, [mode]);

  const updateServer = (patch: Partial<RegisteredServer>) => setServer((current) => ({ ...current, ...patch }));
  const registering = mode === "register" || mode === "register2";
  const feedback = error || (mode === "network" && outcome.lastCounterResetTime ? "Last counter reset: " + outcome.lastCounterResetTime : "");

  return (
    <section className="xq-service-pane" role="region" aria-label="Discovery">
      <form className="xq-discovery-controls" onSubmit={send} noValidate>
        <TextField
          select
          size="small"
          label="Service"
          value={mode}
          disabled={busy}
          onChange={(event) => {
            setMode(event.target.value as DiscoveryMode);
            setError("");
          }}
        >
          {services.map((service) => (
            <MenuItem key={service.mode} value={service.mode}>
              {service.label}
            </MenuItem>
          ))}
        </TextField>
        <TextField size="small" label="Discovery URL" value={url} onChange={(event) => setUrl(event.target.value)} />
        {(mode === "endpoints" || mode === "servers") && (
          <TextField size="small" label="Locale IDs" placeholder={optionalList} value={localeIds} onChange={(event) => setLocaleIds(event.target.value)} />
        )}
        {mode === "endpoints" && (
          <TextField size="small" label="Profile URIs" placeholder={optionalList} value={listText} onChange={(event) => setListText(event.target.value)} />
        )}
        {mode === "servers" && (
          <TextField size="small" label="Server URIs" placeholder={optionalList} value={listText} onChange={(event) => setListText(event.target.value)} />
        )}
        {mode === "network" && (
          <>
            <TextField size="small" type="number" label="Starting record ID" value={startingRecordId} onChange={(event) => setStartingRecordId(event.target.value)} />
            <TextField size="small" type="number" label="Maximum records" value={maxRecords} onChange={(event) => setMaxRecords(event.target.value)} />
            <TextField size="small" label="Capabilities" placeholder={optionalList} value={listText} onChange={(event) => setListText(event.target.value)} />
          </>
        )}
        {registering && (
          <div className="xq-wide-field xq-discovery-registration" role="group" aria-label="Registered server">
            <TextField size="small" label="Server URI" value={server.serverUri} onChange={(event) => updateServer({ serverUri: event.target.value })} />
            <TextField size="small" label="Product URI" value={server.productUri} onChange={(event) => updateServer({ productUri: event.target.value })} />
            <TextField
              select
              size="small"
              label="Server type"
              value={server.serverType}
              onChange={(event) => updateServer({ serverType: event.target.value as RegisteredServer["serverType"] })}
            >
              {serverTypes.map((type) => (
                <MenuItem key={type.value} value={type.value}>
                  {type.label}
                </MenuItem>
              ))}
            </TextField>
            <TextField size="small" label="Gateway server URI" placeholder="Optional" value={server.gatewayServerUri} onChange={(event) => updateServer({ gatewayServerUri: event.target.value })} />
            <TextField size="small" multiline minRows={2} label="Server names" placeholder="One per line: locale=text" value={serverNames} onChange={(event) => setServerNames(event.target.value)} />
            <TextField size="small" multiline minRows={2} label="Discovery URLs" placeholder="Comma- or line-separated" value={discoveryUrls} onChange={(event) => setDiscoveryUrls(event.target.value)} />
            <TextField size="small" label="Semaphore file path" placeholder="Optional" value={server.semaphoreFilePath} onChange={(event) => updateServer({ semaphoreFilePath: event.target.value })} />
            <FormControlLabel
              control={<Checkbox size="small" checked={server.isOnline} onChange={(event) => updateServer({ isOnline: event.target.checked })} />}
              label="Server is online"
            />
          </div>
        )}
        {mode === "register2" && (
          <div className="xq-wide-field xq-discovery-registration" role="group" aria-label="mDNS configuration">
            <FormControlLabel
              control={<Checkbox size="small" checked={includeMdns} onChange={(event) => setIncludeMdns(event.target.checked)} />}
              label="Include mDNS configuration"
            />
            <TextField size="small" label="mDNS server name" disabled={!includeMdns} value={mdnsServerName} onChange={(event) => setMdnsServerName(event.target.value)} />
            <TextField size="small" label="Server capabilities" placeholder={optionalList} disabled={!includeMdns} value={mdnsCapabilities} onChange={(event) => setMdnsCapabilities(event.target.value)} />
          </div>
        )}
        <Button type="submit" variant="contained" disabled={busy}>
          {busy ? "Sending…" : "Send"}
        </Button>
      </form>
      <Typography className="xq-service-feedback" variant="body2" role={error ? "alert" : "status"} color={error ? "error" : undefined}>
        {feedback}
      </Typography>
      <div className="xq-table-grid">
        <DataTable<Row> rows={rows} columns={columns} fillColumn="c0" disableRowSelectionOnClick hideFooter={rows.length <= 100} />
      </div>
      <JsonDialog open={details !== undefined} title="Discovery Details" value={details ?? null} onClose={() => setDetails(undefined)} />
    </section>
  );
}

export default DiscoveryPane;
