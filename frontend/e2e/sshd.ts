// A real sshd on a free loopback port for the end-to-end tests that add remote hosts: a
// throw-away host key, one authorised client key, and a home folder of its own. Nothing of the
// machine's own ssh set-up is used or changed.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export interface LoopbackSshd {
  port: number;
  /** Holds host_key(.pub), client_key(.pub), the config and the home folder. */
  folder: string;
  /** The remote user's home, as the server's sessions see it. */
  home: string;
  stop(): Promise<void>;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

async function listening(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** `path`: the PATH of the server's sessions, so programs of the test are found on the "remote" side. */
export async function startLoopbackSshd(options: { path?: string } = {}): Promise<LoopbackSshd> {
  const folder = await mkdtemp(path.join(tmpdir(), 'kestrune-e2e-sshd-'));
  const home = path.join(folder, 'home');
  mkdirSync(home);
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', path.join(folder, 'host_key')]);
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', path.join(folder, 'client_key')]);
  await writeFile(path.join(folder, 'authorized_keys'), await readFile(path.join(folder, 'client_key.pub')));
  // An sshd started by root needs its privilege-separation folder.
  if (process.getuid?.() === 0 && !existsSync('/run/sshd')) mkdirSync('/run/sshd', { mode: 0o755 });
  const port = await freePort();
  await writeFile(
    path.join(folder, 'sshd_config'),
    [
      `Port ${port}`,
      'ListenAddress 127.0.0.1',
      `HostKey ${path.join(folder, 'host_key')}`,
      `PidFile ${path.join(folder, 'sshd.pid')}`,
      `AuthorizedKeysFile ${path.join(folder, 'authorized_keys')}`,
      'StrictModes no',
      'UsePAM no',
      'PasswordAuthentication no',
      'KbdInteractiveAuthentication no',
      'PermitRootLogin prohibit-password',
      `SetEnv HOME=${home}${options.path ? ` PATH=${options.path}` : ''}`,
      '',
    ].join('\n'),
  );
  const sshd: ChildProcess = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', path.join(folder, 'sshd_config')], {
    stdio: 'ignore',
  });
  for (let waited = 0; waited < 10_000 && !(await listening(port)); waited += 50) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    port,
    folder,
    home,
    stop: async () => {
      sshd.kill('SIGTERM');
      await rm(folder, { recursive: true, force: true });
    },
  };
}
