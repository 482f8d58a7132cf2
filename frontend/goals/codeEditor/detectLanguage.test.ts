import { describe, expect, it } from 'vitest';
import { detectLanguage } from './detectLanguage';

describe('detectLanguage', () => {
  it.each([
    ['Dockerfile.dev', 'dockerfile'],
    ['deploy/Dockerfile', 'dockerfile'],
    ['x.docker', 'dockerfile'],
    ['.env.local', 'ini'],
    ['config/.env', 'ini'],
    ['.gitignore', 'ini'],
    ['.dockerignore', 'ini'],
    ['GNUmakefile', 'makefile'],
    ['Makefile', 'makefile'],
    ['README', 'plaintext'],
    ['UPPER.TS', 'typescript'],
    ['src/app.tsx', 'typescript'],
    ['lib/index.cjs', 'javascript'],
    ['page.htm', 'html'],
    ['settings.jsonc', 'json'],
    ['main.cc', 'cpp'],
    ['script.fish', 'shell'],
    ['Cargo.toml', 'ini'],
    ['icon.svg', 'xml'],
    ['schema.gql', 'graphql'],
    ['build.zig', 'zig'],
    ['archive.tar.gz', 'plaintext'],
    ['a.dir/noextension', 'plaintext'],
    ['trailing.', 'plaintext'],
  ])('%s gives %s', (path, language) => {
    expect(detectLanguage(path)).toBe(language);
  });
});
