// The highlighter as the page first loads it: the Prism renderer with the grammars of the
// languages most code blocks name. The whole grammar set is large enough to hold the page's main
// thread for a noticeable time, so it is fetched only when a block names a language not here.
// Registering even these grammars takes a while, and the page fetches this module as it starts,
// so they are registered when the first block is drawn rather than when the module loads.
import { createElement } from 'react';
import type { SyntaxHighlighterProps } from 'react-syntax-highlighter';
import PrismLight from 'react-syntax-highlighter/dist/esm/prism-light';
import bash from 'react-syntax-highlighter/dist/esm/languages/prism/bash';
import c from 'react-syntax-highlighter/dist/esm/languages/prism/c';
import cpp from 'react-syntax-highlighter/dist/esm/languages/prism/cpp';
import csharp from 'react-syntax-highlighter/dist/esm/languages/prism/csharp';
import css from 'react-syntax-highlighter/dist/esm/languages/prism/css';
import diff from 'react-syntax-highlighter/dist/esm/languages/prism/diff';
import docker from 'react-syntax-highlighter/dist/esm/languages/prism/docker';
import go from 'react-syntax-highlighter/dist/esm/languages/prism/go';
import graphql from 'react-syntax-highlighter/dist/esm/languages/prism/graphql';
import ini from 'react-syntax-highlighter/dist/esm/languages/prism/ini';
import java from 'react-syntax-highlighter/dist/esm/languages/prism/java';
import javascript from 'react-syntax-highlighter/dist/esm/languages/prism/javascript';
import json from 'react-syntax-highlighter/dist/esm/languages/prism/json';
import jsx from 'react-syntax-highlighter/dist/esm/languages/prism/jsx';
import kotlin from 'react-syntax-highlighter/dist/esm/languages/prism/kotlin';
import lua from 'react-syntax-highlighter/dist/esm/languages/prism/lua';
import makefile from 'react-syntax-highlighter/dist/esm/languages/prism/makefile';
import markdown from 'react-syntax-highlighter/dist/esm/languages/prism/markdown';
import markup from 'react-syntax-highlighter/dist/esm/languages/prism/markup';
import php from 'react-syntax-highlighter/dist/esm/languages/prism/php';
import powershell from 'react-syntax-highlighter/dist/esm/languages/prism/powershell';
import python from 'react-syntax-highlighter/dist/esm/languages/prism/python';
import ruby from 'react-syntax-highlighter/dist/esm/languages/prism/ruby';
import rust from 'react-syntax-highlighter/dist/esm/languages/prism/rust';
import scss from 'react-syntax-highlighter/dist/esm/languages/prism/scss';
import sql from 'react-syntax-highlighter/dist/esm/languages/prism/sql';
import swift from 'react-syntax-highlighter/dist/esm/languages/prism/swift';
import toml from 'react-syntax-highlighter/dist/esm/languages/prism/toml';
import tsx from 'react-syntax-highlighter/dist/esm/languages/prism/tsx';
import typescript from 'react-syntax-highlighter/dist/esm/languages/prism/typescript';
import yaml from 'react-syntax-highlighter/dist/esm/languages/prism/yaml';

interface Grammar {
  displayName: string;
  aliases?: string[];
}

const grammars: Grammar[] = [
  bash, c, cpp, csharp, css, diff, docker, go, graphql, ini, java, javascript, json, jsx, kotlin, lua,
  makefile, markdown, markup, php, powershell, python, ruby, rust, scss, sql, swift, toml, tsx,
  typescript, yaml,
];

const names = new Set<string>();
for (const grammar of grammars) {
  names.add(grammar.displayName);
  for (const alias of grammar.aliases ?? []) names.add(alias);
}

let registered = false;

/** The Prism renderer with these grammars, which the first block drawn registers, all at once. */
export function Prism(props: SyntaxHighlighterProps) {
  if (!registered) {
    for (const grammar of grammars) PrismLight.registerLanguage(grammar.displayName, grammar);
    registered = true;
  }
  return createElement(PrismLight, props);
}

/** Whether a block in `language` (a name or an alias) is highlighted with these grammars. */
export function hasGrammar(language: string): boolean {
  return names.has(language);
}
