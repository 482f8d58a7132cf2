import { describe, expect, it } from 'vitest';
import {
  auditActor,
  auditQuery,
  auditResource,
  inviteErrorText,
  orgPolicies,
  policyChange,
  policySwitchOn,
  showingLine,
  validGithubOrg,
} from './teamModel';

const policy = (key: string) => orgPolicies.find((entry) => entry.key === key)!;

describe('security policies', () => {
  it.each([
    ['require_verification', true, { require_verification: true }],
    ['require_verification', false, { require_verification: false }],
    ['require_secret_scan', true, { require_secret_scan: true }],
    // "Block destructive commands" turned on allows no auto-approval.
    ['allow_auto_approve', true, { allow_auto_approve: false }],
    ['allow_auto_approve', false, { allow_auto_approve: true }],
  ])('%s turned %s sends %j', (key, on, body) => {
    expect(policyChange(policy(key), on)).toEqual(body);
  });

  it('shows the inverted switch on while its key is false or missing', () => {
    expect(policySwitchOn(policy('allow_auto_approve'), undefined)).toBe(true);
    expect(policySwitchOn(policy('allow_auto_approve'), { allow_auto_approve: true })).toBe(false);
    expect(policySwitchOn(policy('require_verification'), {})).toBe(false);
  });
});

describe('invite errors', () => {
  it.each([
    [{ message: 'Only the owner or an admin can change the organization.', error: 'Forbidden' }, 'Only the owner or an admin can change the organization.'],
    [{ error: 'Forbidden' }, 'Forbidden'],
    [{}, 'Invite failed'],
    [null, 'Invite failed'],
  ])('%j shows %s', (body, text) => expect(inviteErrorText(body)).toBe(text));
});

describe('single sign-on input', () => {
  it.each([
    ['acme', '0'],
    ['acme', '-3'],
    ['acme', '2.5'],
    ['acme', ''],
    ['   ', '12'],
  ])('refuses login %j with id %j', (login, id) => expect(validGithubOrg(login, id)).toBeNull());

  it('trims the login and reads the id as a number', () => {
    expect(validGithubOrg('  acme-gh ', '12')).toEqual({ login: 'acme-gh', id: 12 });
  });
});

describe('audit log', () => {
  it('asks user_id, action, then limit, each filter only when given', () => {
    expect(auditQuery('ab c', 'member.')).toBe('user_id=ab+c&action=member.&limit=50');
    expect(auditQuery('', 'x')).toBe('action=x&limit=50');
    expect(auditQuery('', '')).toBe('limit=50');
  });

  it.each([
    [{ actor_type: 'system', user_id: 'abcdefghijk' }, 'system'],
    [{ actor_type: 'user', user_id: 'abcdefghijk' }, 'abcdefgh'],
    [{ actor_type: 'user', user_id: null }, '...'],
  ])('shows actor %j as %s', (entry, shown) => {
    expect(auditActor({ id: '1', created_at: '', action: 'a', resource_type: 'r', ...entry })).toBe(shown);
  });

  it('shortens the resource id to 12 characters and leaves a missing one out', () => {
    const entry = { id: '1', created_at: '', actor_type: 'user', action: 'a', resource_type: 'member' };
    expect(auditResource({ ...entry, resource_id: '01234567890123456789' })).toBe('member / 012345678901');
    expect(auditResource(entry)).toBe('member');
  });

  it('names both numbers only when more exist than are shown', () => {
    expect(showingLine(50, 50)).toBeNull();
    expect(showingLine(50, 51)).toBe('Showing 50 of 51 entries');
  });
});
