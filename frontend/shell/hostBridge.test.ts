import { describe, expect, it } from 'vitest';
import { isInsideHost } from './hostBridge';

const bridge = { __KESTRUNE_BRIDGE__: { invoke: async () => null } };

describe('the host test', () => {
  it.each([
    { name: 'the Windows asset origin', location: { hostname: 'asset.localhost', protocol: 'http:' }, scope: {}, inside: true },
    { name: 'the host scheme', location: { hostname: 'localhost', protocol: 'asset:' }, scope: {}, inside: true },
    { name: 'the bridge on the sidecar page', location: { hostname: '127.0.0.1', protocol: 'http:' }, scope: bridge, inside: true },
    { name: 'a plain browser page', location: { hostname: '127.0.0.1', protocol: 'http:' }, scope: {}, inside: false },
    { name: 'a look-alike host name', location: { hostname: 'asset.localhost.example', protocol: 'https:' }, scope: {}, inside: false },
    {
      name: 'a bridge without invoke',
      location: { hostname: 'localhost', protocol: 'http:' },
      scope: { __KESTRUNE_BRIDGE__: { invoke: 'no' } },
      inside: false,
    },
  ])('$name: inside is $inside', ({ location, scope, inside }) => {
    expect(isInsideHost(location, scope)).toBe(inside);
  });
});
