// The bridge client of a view that talks to the native side: one per mounted view, bound to the
// shared application settings for as long as the view lives and disposed with it.
import { useEffect, useState } from "react";
import { BridgeClient } from "../bridge/client";
import type { XqBridge } from "../bridge/page-globals";
import { bindApplicationSettings } from "../settings/application-settings";

export const missingBridgeMessage = "Missing native xq\\Torvan bridge";

// Called while rendering, so a window opened without the native scripts fails to render with
// a plain message instead of a view that silently never answers.
export function requireNativeBridge(): XqBridge {
  const bridge = window.xqBridge;
  if (!bridge) throw new Error(missingBridgeMessage);
  return bridge;
}

// `attach` wires the view to its client and returns what undoes it; it runs after the settings
// are bound and is undone before the client goes.
export function useViewBridgeClient(
  bridge: XqBridge,
  attach: (client: BridgeClient) => () => void,
): void {
  useEffect(() => {
    const client = new BridgeClient(bridge);
    const unbind = bindApplicationSettings(client);
    const detach = attach(client);
    return () => {
      detach();
      unbind();
      client.dispose();
    };
    // One client per view and bridge object: `attach` is read once, when the client is made.
  }, [bridge]);
}

interface Attachment<T> {
  key: unknown;
  client: BridgeClient;
  unbind: () => void;
  value: T;
  detach: () => void;
  released: boolean;
}

function makeAttachment<T>(
  bridge: XqBridge,
  key: unknown,
  attach: (client: BridgeClient) => { value: T; detach: () => void },
): Attachment<T> {
  const client = new BridgeClient(bridge);
  const unbind = bindApplicationSettings(client);
  const { value, detach } = attach(client);
  return { key, client, unbind, value, detach, released: false };
}

function release(attachment: Attachment<unknown>): void {
  if (attachment.released) return;
  attachment.released = true;
  attachment.detach();
  attachment.unbind();
  attachment.client.dispose();
}

// Made by a first render and not yet taken up by its effect, one per bridge: a render that React
// starts again finds it there instead of making a second client.
const unclaimed = new WeakMap<XqBridge, Attachment<unknown>>();

// As useViewBridgeClient, but what `attach` makes is there in the first render: a view whose
// panes all take it would otherwise draw everything twice before its window is up, once without
// it and once more when the effect hands it over. The client is made while rendering, so the
// messages the native side queued for the view reach it no later than before. `key` is what the
// attachment was made for (the view's store): a render with another key makes its own. Under a
// second mount of the same view (a development check) the effect makes a fresh attachment and
// the view renders again with it.
export function useViewBridgeAttachment<T>(
  bridge: XqBridge,
  key: unknown,
  attach: (client: BridgeClient) => { value: T; detach: () => void },
): T | null {
  const [first] = useState(() => {
    let pending = unclaimed.get(bridge) as Attachment<T> | undefined;
    if (pending && pending.key !== key) {
      release(pending);
      pending = undefined;
    }
    if (!pending) {
      pending = makeAttachment(bridge, key, attach);
      unclaimed.set(bridge, pending);
    }
    return pending;
  });
  const [current, setCurrent] = useState<Attachment<T> | null>(first);
  useEffect(() => {
    let attachment = unclaimed.get(bridge) as Attachment<T> | undefined;
    if (attachment === first) unclaimed.delete(bridge);
    else attachment = undefined;
    if (!attachment || attachment.released) {
      attachment = makeAttachment(bridge, key, attach);
      setCurrent(attachment);
    }
    const owned = attachment;
    return () => {
      release(owned);
      setCurrent(null);
    };
    // One attachment per view and bridge object: `attach` is read when one is made.
  }, [bridge]);
  return current?.value ?? null;
}
