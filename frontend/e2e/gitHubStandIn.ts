// A stand-in for GitHub on a free loopback port, for end-to-end tests: its web site's device
// authorisation (finished by the test in place of the user), the API's account and repositories
// for one token, and bare repositories in git's plain HTTP form.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export interface GitHubStandIn {
  /** `http://127.0.0.1:<port>`: the web site and the API both. */
  origin: string;
  /** The token the API takes, and the device flow hands out once approved. */
  token: string;
  /** The code the user is shown. */
  userCode: string;
  /** Lets the running device authorisation end with the token at its next poll. */
  approve(): void;
  /** The requests received, as "METHOD path". */
  received: string[];
  stop(): Promise<void>;
}

function git(folder: string, ...args: string[]) {
  execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
}

/** A GitHub organisation and the role the token's user holds in it. */
export interface GitHubOrganisation {
  login: string;
  id: number;
  role: 'admin' | 'member';
}

/**
 * Serves `repositories` (names), each a bare repository with one commit on "main", and the
 * `organisations` the token's user belongs to.
 */
export async function startGitHubStandIn(
  repositories: readonly string[],
  organisations: readonly GitHubOrganisation[] = [],
): Promise<GitHubStandIn> {
  const served = mkdtempSync(path.join(tmpdir(), 'kestrune-github-'));
  for (const name of repositories) {
    const source = path.join(served, `${name}-source`);
    mkdirSync(source);
    writeFileSync(path.join(source, 'README.md'), `# ${name}\n`);
    git(source, 'init', '-q', '-b', 'main');
    git(source, 'add', '-A');
    git(source, 'commit', '-qm', 'first');
    execFileSync('git', ['clone', '-q', '--bare', source, path.join(served, `${name}.git`)]);
    git(path.join(served, `${name}.git`), 'update-server-info');
  }
  const token = 'gho_standin_token';
  const userCode = 'WDJB-MJHT';
  const received: string[] = [];
  const state = { approved: false, origin: '' };

  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url ?? '/', 'http://stand-in').pathname;
    received.push(`${request.method} ${pathname}`);
    const json = (status: number, body: unknown) =>
      response.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));
    const repository = repositories.find((name) => pathname.startsWith(`/${name}.git/`));
    if (repository && !pathname.includes('..')) {
      const file = path.join(served, pathname);
      if (!existsSync(file)) return response.writeHead(404).end();
      return response.writeHead(200, { 'content-type': 'application/octet-stream' }).end(readFileSync(file));
    }
    if (request.method === 'POST' && pathname === '/login/device/code') {
      state.approved = false;
      return json(200, { device_code: 'device-standin', user_code: userCode, verification_uri: `${state.origin}/login/device`, interval: 1 });
    }
    if (request.method === 'POST' && pathname === '/login/oauth/access_token') {
      return json(200, state.approved ? { access_token: token, token_type: 'bearer' } : { error: 'authorization_pending' });
    }
    if (request.headers.authorization !== `Bearer ${token}`) return json(401, { message: 'Bad credentials' });
    if (pathname === '/user') return json(200, { login: 'ada', name: 'Ada Lovelace', avatar_url: null, id: 1 });
    const organisation = organisations.find((org) => pathname === `/orgs/${org.login}`);
    if (organisation) return json(200, { login: organisation.login, id: organisation.id });
    const membership = organisations.find((org) => pathname === `/user/memberships/orgs/${org.login}`);
    if (membership) return json(200, { state: 'active', role: membership.role });
    if (pathname === '/user/repos') {
      return json(
        200,
        repositories.map((name, index) => ({
          full_name: `ada/${name}`,
          name,
          description: `The ${name}`,
          language: 'TypeScript',
          default_branch: 'main',
          html_url: `${state.origin}/ada/${name}`,
          clone_url: `${state.origin}/${name}.git`,
          private: index === 0,
        })),
      );
    }
    return json(404, {});
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  return {
    origin: state.origin,
    token,
    userCode,
    approve: () => {
      state.approved = true;
    },
    received,
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => {
          rmSync(served, { recursive: true, force: true });
          resolve();
        });
      }),
  };
}
