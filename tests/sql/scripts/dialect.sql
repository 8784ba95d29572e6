-- Rules of this dialect that SQLite does not share.
-- NULL = NULL holds; a comparison with NULL is otherwise false.
SELECT CodRegional FROM Regional WHERE NULL = NULL AND CodRegional = 'BR';
SELECT CodRegional FROM Regional WHERE CodRegional = NULL;
-- Comparisons take trailing blanks into account: 'SP ' is not the stored 'SP'.
SELECT Regional FROM Regional WHERE CodRegional = 'SP ';
-- LIKE is case-sensitive; UPPER makes it not.
SELECT Regional FROM Regional WHERE Regional LIKE 'rio%';
SELECT Regional FROM Regional WHERE UPPER(Regional) LIKE 'RIO%';
SELECT Regional FROM Regional WHERE Regional LIKE 'S_o%';
-- An empty text is NULL.
SELECT CodPremiacao FROM Premiacoes WHERE Ordem = 1 AND '' IS NULL;
