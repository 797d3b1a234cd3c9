// Checks a network output before its save; every failure is a text for the form and
// nothing is sent.
import type { BroadcastOutputCfg } from '../../frame/broadcast/codec';

export const PORT_ERROR = 'A valid port between 1 and 65535 is required (e.g. 8000).';
export const SHOUTCAST_NAME_ERROR =
  'Stream Name is mandatory for Shoutcast (ICY protocol requires icy-name).';
export const EXAMPLE_HOST = 'stream.example.com';

const s = (v: unknown): string => (typeof v === 'string' ? v : '');

export function normaliseMount(type: string, mount: string): string {
  if (type === 'shoutcast') return mount.replace(/^\/+/, '');
  return mount.startsWith('/') ? mount : `/${mount}`;
}

const isServer = (type: string) => type === 'icecast' || type === 'shoutcast';

/** Another output's key: a missing or 0 port is the default 8000. */
export function endpointKey(out: BroadcastOutputCfg): string {
  const port = typeof out.port === 'number' && out.port !== 0 ? out.port : 8000;
  const mount = normaliseMount(out.output_type, s(out.mount).trim()).toLowerCase();
  return `${s(out.host).trim().toLowerCase()}:${port}:${mount}`;
}

/** A form field a refusal belongs to, by its key in the output record. */
export type OutputField = 'host' | 'port' | 'mount' | 'stream_name';

export interface ValidationFailure {
  error: string;
  fields: readonly OutputField[];
  expandMetadata?: boolean;
}

export function validateOutput(
  candidate: BroadcastOutputCfg,
  others: readonly BroadcastOutputCfg[],
): ValidationFailure | null {
  const type = candidate.output_type;
  if (!isServer(type)) return null;
  const host = s(candidate.host).trim();
  if (host === '')
    return { error: `Host address is required (e.g. ${EXAMPLE_HOST}).`, fields: ['host'] };
  const port = candidate.port;
  if (typeof port !== 'number' || !Number.isFinite(port) || port < 1 || port > 65535) {
    return { error: PORT_ERROR, fields: ['port'] };
  }
  const mount = s(candidate.mount).trim();
  if (mount === '') {
    return {
      error:
        type === 'shoutcast'
          ? 'Stream ID / Mount is required (e.g. 1).'
          : 'Mount path is required (e.g. /live.mp3).',
      fields: ['mount'],
    };
  }
  if (type === 'shoutcast' && s(candidate.stream_name).trim() === '') {
    return { error: SHOUTCAST_NAME_ERROR, fields: ['stream_name'], expandMetadata: true };
  }
  if (candidate.enabled) {
    const normalised = normaliseMount(type, mount);
    const key = `${host.toLowerCase()}:${port}:${normalised.toLowerCase()}`;
    const clash = others.find(
      (o) =>
        o.id !== candidate.id && o.enabled && isServer(o.output_type) && endpointKey(o) === key,
    );
    if (clash) {
      const name = clash.label || s(clash.mount);
      return {
        error: `Another enabled output ("${name}") already uses endpoint ${host}:${port}/${normalised.replace(/^\/+/, '')}.`,
        fields: ['host', 'port', 'mount'],
      };
    }
  }
  return null;
}
