import { describe, expect, it } from 'vitest';
import { lastPathName, projectRelativePath } from './projectFiles';

describe('a picked file of the project', () => {
  it.each([
    ['/proj/src/a.ts', '/proj', 'src/a.ts'],
    ['/proj/src/a.ts', '/proj/', 'src/a.ts'],
    ['C:\\work\\proj\\src\\a.ts', 'C:\\work\\proj', 'src/a.ts'],
    ['C:\\work\\proj\\src\\a.ts', 'C:/work/proj', 'src/a.ts'],
    ['/proj2/a.ts', '/proj', null],
    ['/etc/passwd', '/proj', null],
    ['/proj', '/proj', null],
    ['/proj/../etc/passwd', '/proj', null],
    ['/proj/a.ts', '', null],
  ])('%s in %s is %s', (picked, directory, relative) => expect(projectRelativePath(picked, directory)).toBe(relative));

  it('is named by its last part', () => {
    expect(lastPathName('C:\\Users\\me\\secret.txt')).toBe('secret.txt');
    expect(lastPathName('/etc/passwd')).toBe('passwd');
  });
});
